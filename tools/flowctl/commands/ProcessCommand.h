#ifndef TAVRIN_TOOLS_FLOWCTL_PROCESSCOMMAND_H
#define TAVRIN_TOOLS_FLOWCTL_PROCESSCOMMAND_H

#include <string>
#include <sys/types.h>
#include <utility>
#include <vector>

#include "tools/flowctl/system/SystemFile.h"

namespace flowctl {

// `flowctl up FILE` and `flowctl down FILE`: the local processes a system
// file names. up starts each one that is not running, its argv run as is
// (no shell) in a session of its own, standard output and error appended
// to FILE.logs/NAME.log, and records the PIDs in FILE.state; a process
// the state file shows alive is left alone. With --watch, up stays and
// starts again, as each one's restart policy says, a process that ends
// (always; on-failure: unless it exited with status 0); Ctrl-C or SIGTERM
// then ends the processes this run started (SIGTERM, SIGKILL after
// --grace ms), as a launch tool does, unless --detach leaves them running.
// Without --watch, up returns once they are started and they run on. down sends
// SIGTERM to each recorded process that still runs that program, SIGKILL
// after --grace ms, and removes the state file. One line per action.
class ProcessCommand {
 public:
  enum class Action { Up, Down };
  struct Options {
    Action action = Action::Up;
    std::string file;
    bool watch = false;
    bool detach = false;  // up --watch: leave the processes running at its end
    long graceMs = 5000;
  };

  explicit ProcessCommand(const Options& options) : m_options(options) {}

  int run();

 private:
  using State = std::vector<std::pair<std::string, pid_t>>;

  int up(const SystemFile& file);
  int down(const SystemFile& file);
  pid_t start(const SystemFile::Process& process);
  State load() const;
  void save(const State& state) const;
  static bool runs(pid_t pid, const SystemFile::Process& process);
  // SIGTERM to each one that still runs, SIGKILL to those left after
  // --grace ms; one line each.
  void stopAll(const std::vector<std::pair<const SystemFile::Process*, pid_t>>& processes);

  Options m_options;
};

}  // namespace flowctl

#endif
