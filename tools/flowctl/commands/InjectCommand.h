#ifndef TAVRIN_TOOLS_FLOWCTL_INJECTCOMMAND_H
#define TAVRIN_TOOLS_FLOWCTL_INJECTCOMMAND_H

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "tools/flowctl/client/Session.h"

namespace flowctl {

// `flowctl inject ADDR:in [VALUE...] [--count N] [--rate HZ] [--from FILE|-]`:
// pushes samples by `put` on the in-port's provider, found through a bare
// push connection that is ended when the run is. The samples are:
//   VALUEs, in order (with --count N: repeated until N are sent);
//   the lines of FILE ('-': standard input), up to N with --count;
//   with neither, N samples counting 0, 1, 2, ...
// Each is stamped with the time it is sent unless it carries a time. The
// first is sent at once; --rate spaces the rest.
class InjectCommand {
 public:
  struct Options {
    std::string address;
    std::vector<std::string> values;
    std::optional<std::size_t> count;
    std::optional<double> rate;  // Hz; none: as fast as the port takes them
    std::string from;            // "" for none, "-" for standard input
  };

  explicit InjectCommand(const Options& options) : m_options(options) {}

  int run(Session& session);

 private:
  Options m_options;
};

}  // namespace flowctl

#endif
