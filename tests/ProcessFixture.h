#ifndef TAVRIN_TESTS_PROCESSFIXTURE_H
#define TAVRIN_TESTS_PROCESSFIXTURE_H

// Real processes for tests that cross a process boundary: a private naming
// service, component processes and command-line tools, each started by
// path with posix_spawn and stopped by PID, also when the test fails.

#include <arpa/inet.h>
#include <dirent.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace proc {

inline std::string binDir() {
  const char* env = std::getenv("TAVRIN_BIN_DIR");
  return env != nullptr ? env : TAVRIN_BIN_DIR;
}

// Polls `condition` every 10 ms until it holds or `limit` passes.
inline bool waitUntil(const std::function<bool()>& condition,
                      std::chrono::milliseconds limit = std::chrono::seconds(10)) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!condition()) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return true;
}

// A TCP port on 127.0.0.1 that was free a moment ago.
inline int freePort() {
  const int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = 0;
  bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  socklen_t len = sizeof addr;
  getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  const int port = ntohs(addr.sin_port);
  close(fd);
  return port;
}

inline bool portAnswers(int port) {
  const int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = htons(static_cast<uint16_t>(port));
  const bool ok = connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
  close(fd);
  return ok;
}

inline std::string readFile(const std::string& path) {
  std::ifstream in(path);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

inline std::size_t countLines(const std::string& text, const std::string& line) {
  std::size_t n = 0;
  std::istringstream in(text);
  std::string l;
  while (std::getline(in, l))
    if (l == line) ++n;
  return n;
}

// A scratch directory removed with everything in it at destruction.
class TempDir {
 public:
  TempDir() {
    char name[] = "/tmp/tavrin-test-XXXXXX";
    const char* made = mkdtemp(name);
    m_path = made != nullptr ? made : "/tmp";
  }
  ~TempDir() {
    if (m_path.rfind("/tmp/tavrin-test-", 0) != 0) return;
    // Depth-first removal without a shell.
    std::function<void(const std::string&)> remove = [&remove](const std::string& dir) {
      std::unique_ptr<DIR, int (*)(DIR*)> d(opendir(dir.c_str()), closedir);
      if (!d) return;
      while (dirent* e = readdir(d.get())) {
        const std::string name = e->d_name;
        if (name == "." || name == "..") continue;
        const std::string full = dir + "/" + name;
        struct stat st{};
        if (lstat(full.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
          remove(full);
          rmdir(full.c_str());
        } else {
          unlink(full.c_str());
        }
      }
    };
    remove(m_path);
    rmdir(m_path.c_str());
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::string& path() const { return m_path; }
  std::string file(const std::string& name) const { return m_path + "/" + name; }

 private:
  std::string m_path;
};

// One started process, with its standard output and error in files.
class Process {
 public:
  Process() = default;
  Process(const std::vector<std::string>& argv, const std::string& outPath,
          const std::string& errPath)
      : m_out(outPath), m_err(errPath) {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                     0644);
    posix_spawn_file_actions_addopen(&actions, 2, errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                     0644);
    // The test binary may have blocked signals (its own ORB's threads);
    // the child starts with a clean mask and default dispositions.
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    sigset_t none;
    sigemptyset(&none);
    sigset_t all;
    sigfillset(&all);
    posix_spawnattr_setsigmask(&attr, &none);
    posix_spawnattr_setsigdefault(&attr, &all);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
    std::vector<char*> args;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    if (posix_spawn(&m_pid, args[0], &actions, &attr, args.data(), environ) != 0) m_pid = -1;
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attr);
  }
  ~Process() { kill(); }

  Process(Process&& other) noexcept { *this = std::move(other); }
  Process& operator=(Process&& other) noexcept {
    if (this != &other) {
      kill();
      m_pid = other.m_pid;
      m_status = other.m_status;
      m_askedToEnd = other.m_askedToEnd;
      m_out = std::move(other.m_out);
      m_err = std::move(other.m_err);
      other.m_pid = -1;
    }
    return *this;
  }

  pid_t pid() const { return m_pid; }
  bool started() const { return m_pid > 0; }

  // True while the process has not exited (reaps it when it has).
  bool running() {
    if (m_pid <= 0 || m_status) return false;
    int status = 0;
    const pid_t r = waitpid(m_pid, &status, WNOHANG);
    if (r == m_pid) {
      m_status = status;
      return false;
    }
    return r == 0;
  }

  // A SIGSTOP takes effect asynchronously: for it, this returns once the
  // kernel shows the process stopped, so that it runs nothing afterwards.
  void signal(int sig) {
    if (!running()) return;
    ::kill(m_pid, sig);
    if (sig == SIGTERM || sig == SIGINT) m_askedToEnd = true;
    if (sig == SIGSTOP) waitUntil([this] { return state() == 'T' || !running(); });
  }

  // The process's state as the kernel shows it ('R', 'S', 'T', ...), or 0.
  char state() const {
    std::ifstream stat("/proc/" + std::to_string(m_pid) + "/stat");
    const std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
    const std::size_t close = text.rfind(')');
    return close != std::string::npos && close + 2 < text.size() ? text[close + 2] : 0;
  }

  // The exit status once the process has ended within `limit`.
  std::optional<int> wait(std::chrono::milliseconds limit = std::chrono::seconds(10)) {
    if (m_pid <= 0) return std::nullopt;
    waitUntil([this] { return !running(); }, limit);
    if (!m_status) return std::nullopt;
    return *m_status;
  }
  // Exit code when it exited normally, -1 otherwise.
  std::optional<int> exitCode(std::chrono::milliseconds limit = std::chrono::seconds(10)) {
    auto status = wait(limit);
    if (!status) return std::nullopt;
    return WIFEXITED(*status) ? WEXITSTATUS(*status) : -1;
  }

  // Stops the process by its PID: SIGKILL, then reaps it. A process
  // already asked to end gets a while to do so first: under a sanitizer it
  // may be in its exit-time leak check, which a SIGKILL would cut short in
  // the middle of its report.
  void kill() {
    if (m_askedToEnd) waitUntil([this] { return !running(); }, std::chrono::seconds(10));
    if (m_pid > 0 && running()) {
      ::kill(m_pid, SIGKILL);
      int status = 0;
      waitpid(m_pid, &status, 0);
      m_status = status;
    }
  }

  std::string out() const { return readFile(m_out); }
  std::string err() const { return readFile(m_err); }

 private:
  pid_t m_pid = -1;
  std::optional<int> m_status;
  bool m_askedToEnd = false;  // sent SIGTERM or SIGINT
  std::string m_out;
  std::string m_err;
};

// Runs a program to its end (bounded) and gives its exit code and output.
struct RunResult {
  int code = -1;  // -1: killed or did not end in time
  std::string out;
  std::string err;
};
inline RunResult run(const std::vector<std::string>& argv, const TempDir& dir,
                     std::chrono::milliseconds limit = std::chrono::seconds(20)) {
  static int counter = 0;
  const std::string tag = std::to_string(++counter);
  Process p(argv, dir.file("run" + tag + ".out"), dir.file("run" + tag + ".err"));
  RunResult r;
  auto code = p.exitCode(limit);
  p.kill();
  r.code = code ? *code : -1;
  r.out = p.out();
  r.err = p.err();
  return r;
}

// A private omniNames on a free loopback port, with its log in a scratch
// directory; stop() and start() again keep the same port and log.
class NamingServer {
 public:
  explicit NamingServer(const TempDir& dir) : m_dir(dir), m_port(freePort()) {
    m_logDir = dir.file("naming-log");
    mkdir(m_logDir.c_str(), 0755);
  }
  bool start() {
    std::vector<std::string> argv{"/usr/bin/omniNames"};
    if (!m_started) argv.insert(argv.end(), {"-start", std::to_string(m_port)});
    argv.insert(argv.end(), {"-logdir", m_logDir, "-ORBendPoint",
                             "giop:tcp:127.0.0.1:" + std::to_string(m_port)});
    m_process = Process(argv, m_dir.file("naming.out"), m_dir.file("naming.err"));
    m_started = true;
    return waitUntil([this] { return portAnswers(m_port); });
  }
  void stop() { m_process.kill(); }
  int port() const { return m_port; }
  std::string address() const { return "127.0.0.1:" + std::to_string(m_port); }
  Process& process() { return m_process; }

 private:
  const TempDir& m_dir;
  int m_port;
  std::string m_logDir;
  bool m_started = false;
  Process m_process;
};

}  // namespace proc

#endif
