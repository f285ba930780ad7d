#ifndef TAVRIN_TOOLS_FLOWCTL_ECHOCOMMAND_H
#define TAVRIN_TOOLS_FLOWCTL_ECHOCOMMAND_H

#include <cstddef>
#include <optional>
#include <string>

#include "tools/flowctl/client/Session.h"

namespace flowctl {

// `flowctl echo ADDR:out [--count N] [--once] [--format text|json|csv]
// [--subscription batch|flush|new|periodic] [--pull [--rate HZ]]`: prints the
// samples an out-port delivers, one per line, until N have come or Ctrl-C,
// then disconnects. A source that goes away or ends the connection ends
// the run with status 1 and one line saying so (see SourceWatch).
//   push (default): the tool serves its own in-port and connects the
//     out-port to push into it; every pushed sample is printed. Unless
//     told otherwise the connection carries batches (where the port serves
//     them; else "new"), dropping the oldest when full: every sample while
//     the tool keeps up, the oldest dropped and counted (on standard error
//     at the end) when it falls a whole queue behind, and the writer never
//     waits for it. "new" keeps only the newest sample while the tool lags;
//     "flush" delivers every sample, inside the write.
//   --pull: the tool calls get() on the out-port's provider at HZ (default
//     10), the first call at once. get() cannot say "nothing new": a port
//     with no fresh sample answers with a zeroed one (time 0, data 0) or
//     with the one it gave last, so neither a zeroed sample nor one equal
//     to the sample printed just before is printed.
class EchoCommand {
 public:
  struct Options {
    std::string address;
    std::optional<std::size_t> count;
    bool once = false;
    std::string format = "text";  // "text", "json" or "csv"
    bool pull = false;
    std::optional<double> rate;   // pull only
    std::string subscription;     // "batch", "flush", "new", "periodic"; "" as the port serves; push only
  };

  explicit EchoCommand(const Options& options) : m_options(options) {}

  int run(Session& session);

 private:
  Options m_options;
};

}  // namespace flowctl

#endif
