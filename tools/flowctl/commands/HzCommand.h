#ifndef TAVRIN_TOOLS_FLOWCTL_HZCOMMAND_H
#define TAVRIN_TOOLS_FLOWCTL_HZCOMMAND_H

#include <cstddef>
#include <optional>
#include <string>

#include "tools/flowctl/client/Session.h"

namespace flowctl {

// `flowctl hz ADDR:out [--window N] [--reports N] [--format text|json]`: the
// rate at which an out-port delivers, refreshed once a second. The tool
// connects the port to push into its own in-port and times each arrival on
// its monotonic clock; the rate is the inverse of the mean of the last N
// intervals between arrivals, reported with their min, max and standard
// deviation. So it measures delivery to this tool, transport included, not
// the samples' own time stamps. Samples come in batches unless told
// otherwise (where the port serves them; else "New"), the port dropping the
// oldest when the tool falls behind, so a slow tool loses samples on its
// own connection only (and with it, the rate it shows is what reached it). A source that goes away
// or ends the connection ends the run with status 1 and one line saying
// so (see SourceWatch).
class HzCommand {
 public:
  struct Options {
    std::string address;
    std::size_t window = 100;            // intervals the figures are taken over
    std::optional<std::size_t> reports;  // stop after this many; none: until Ctrl-C
    std::string format = "text";         // "text" or "json"
    std::string subscription;  // "batch", "flush", "new", "periodic"; "" as the port serves
  };

  explicit HzCommand(const Options& options) : m_options(options) {}

  int run(Session& session);

 private:
  Options m_options;
};

}  // namespace flowctl

#endif
