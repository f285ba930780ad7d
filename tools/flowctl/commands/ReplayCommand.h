#ifndef TAVRIN_TOOLS_FLOWCTL_REPLAYCOMMAND_H
#define TAVRIN_TOOLS_FLOWCTL_REPLAYCOMMAND_H

#include <optional>
#include <string>
#include <vector>

#include "tools/flowctl/client/Session.h"

namespace flowctl {

// `flowctl replay FILE [ADDR:in...] [--rate R]`: sends what record wrote
// (see RecordFormat) again, each sample rebuilt from the recorded TypeCode
// with its own time stamp and put into an in-port, at the recorded pacing
// (--rate 2: twice as fast). Samples of recorded port i go to the i-th
// ADDR:in given, or, with none given, to every in-port that the recorded
// out-port fed when it was recorded ("connected_to"); a recording that
// does not say is a usage error naming the ports to give. A
// target that publishes its type must carry the recorded one. The whole
// file is read and checked before anything is sent.
class ReplayCommand {
 public:
  struct Options {
    std::string file;
    std::vector<std::string> targets;
    double rate = 1.0;  // speed-up of the recorded pacing
  };

  explicit ReplayCommand(const Options& options) : m_options(options) {}

  int run(Session& session);

 private:
  Options m_options;
};

}  // namespace flowctl

#endif
