#ifndef TAVRIN_TOOLS_FLOWCTL_APPLYCOMMAND_H
#define TAVRIN_TOOLS_FLOWCTL_APPLYCOMMAND_H

#include <set>
#include <string>

#include "tools/flowctl/client/Session.h"
#include "tools/flowctl/system/SystemFile.h"

namespace flowctl {

// `flowctl apply FILE`: makes the running system match a system file: the
// parameters it gives components first, then the connections.
// Each connection the file names is kept when one between the same two
// ports already carries every property the file gives it, and made
// otherwise. With --prune, connections between ports of the components the
// file names that no entry matches are ended. Each action is one line on
// standard output ("connect A -> B", "keep A -> B", "disconnect A -> B");
// --dry-run prints them without acting. --watch repeats the pass every
// --interval ms until Ctrl-C, printing only what it changed, so that a
// component that comes back gets its connections back. A connection of a
// port the file names whose other end is certainly gone (a killed
// component; see ObjectLiveness) is ended in the same pass, so that a
// restarted component is not fed twice, or waits behind its old self,
// until the runtime's peer_loss_timeout.
//
// A component that cannot be reached is named on standard error; without
// --watch the run then ends with status 1, as does a port that refuses a
// connection.
class ApplyCommand {
 public:
  struct Options {
    std::string file;
    bool prune = false;
    bool dryRun = false;
    bool watch = false;
    long intervalMs = 500;
  };

  explicit ApplyCommand(const Options& options) : m_options(options) {}

  int run(Session& session);

 private:
  // One pass over the file: the components' parameters (see
  // ParameterReconcile), then the connections. 0 when all is as the file
  // says, 1 when something could not be done, 2 for a parameter the file
  // gets wrong. `quiet` leaves out the "keep" lines and repeats of earlier
  // failures.
  int reconcile(Session& session, const SystemFile& file, bool quiet);

  Options m_options;
  std::set<std::string> m_lastFailures;  // what the previous pass reported, for --watch
};

}  // namespace flowctl

#endif
