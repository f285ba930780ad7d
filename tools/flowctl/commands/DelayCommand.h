#ifndef TAVRIN_TOOLS_FLOWCTL_DELAYCOMMAND_H
#define TAVRIN_TOOLS_FLOWCTL_DELAYCOMMAND_H

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "tools/flowctl/client/Session.h"

namespace flowctl {

// `flowctl delay ADDR:out [--window N] [--reports N] [--format text|json]`:
// how old samples are when they reach the tool: the local wall clock at
// arrival less the sample's own time stamp "tm", over the last N samples,
// with mean, min, max and median, once a second. A writer on another host
// shows the two clocks' offset as well. The port's type must have a
// top-level "tm" of type RTC::Time.
class DelayCommand {
 public:
  struct Options {
    std::string address;
    std::size_t window = 100;            // samples the figures are taken over
    std::optional<std::size_t> reports;  // stop after this many; none: until Ctrl-C
    std::string format = "text";         // "text" or "json"
    std::string subscription;  // "batch", "flush", "new", "periodic"; "" as the port serves
  };

  struct Summary {
    std::size_t samples;
    double meanSeconds;
    double minSeconds;
    double maxSeconds;
    double medianSeconds;
  };

  explicit DelayCommand(const Options& options) : m_options(options) {}

  int run(Session& session);

  // The figures of `ages` (seconds), none when it is empty. The median of
  // an even count is the mean of the middle two.
  static std::optional<Summary> summarize(std::vector<double> ages);

 private:
  Options m_options;
};

}  // namespace flowctl

#endif
