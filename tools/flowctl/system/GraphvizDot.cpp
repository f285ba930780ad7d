/*
 * Runs dot as a child process, feeds it the graph through a pipe and waits for its exit status.
 * The arguments go to the program directly, with no shell to interpret them.
 */
#include "tools/flowctl/system/GraphvizDot.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

#include "tools/flowctl/ToolError.h"

extern char** environ;

namespace flowctl {

namespace {

// Graphviz's renderer, where the Debian package puts it.
constexpr const char* kDot = "/usr/bin/dot";

}  // namespace

void GraphvizDot::render(const std::string& text, const std::string& format, const std::string& out) {
  if (access(kDot, X_OK) != 0)
    throw ToolError::failed(std::string("cannot render ") + format + ": " + kDot +
                            " is missing (Debian package graphviz)");
  // dot reads the graph on its standard input and writes the file itself.
  int pipeFds[2];
  // O_CLOEXEC keeps the child from inheriting the write end, which would stop it from ever seeing
  // the end of its input; the copy made as descriptor 0 stays open.
  if (pipe2(pipeFds, O_CLOEXEC) != 0) throw ToolError::failed(std::string("pipe: ") + std::strerror(errno));
  const std::string formatArg = "-T" + format, outArg = "-o" + out;
  std::vector<char*> argv{const_cast<char*>(kDot), const_cast<char*>(formatArg.c_str()),
                          const_cast<char*>(outArg.c_str()), nullptr};
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, pipeFds[0], 0);
  pid_t pid = -1;
  // posix_spawn() returns the error number instead of setting errno.
  const int spawned = posix_spawn(&pid, kDot, &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (spawned != 0) {
    close(pipeFds[0]);
    close(pipeFds[1]);
    throw ToolError::failed(std::string("cannot run ") + kDot + ": " + std::strerror(spawned));
  }
  close(pipeFds[0]);
  std::size_t done = 0;
  // write() may take just a part of the text, so it goes on from `done`.
  while (done < text.size()) {
    const ssize_t n = write(pipeFds[1], text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    done += static_cast<std::size_t>(n);
  }
  // Tells dot that the graph is complete; it has to come before waitpid(), or each process would
  // wait for the other.
  close(pipeFds[1]);
  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  // Being ended by a signal counts as a failure too.
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
    throw ToolError::failed(std::string(kDot) + " could not render '" + out + "'");
}

}  // namespace flowctl
