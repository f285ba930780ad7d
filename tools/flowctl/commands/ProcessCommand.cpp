#include "tools/flowctl/commands/ProcessCommand.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <fstream>
#include <iostream>
#include <map>
#include <optional>
#include <sstream>
#include <thread>

#include "tools/flowctl/client/StopSignal.h"
#include "tools/flowctl/ToolError.h"

extern char** environ;

namespace flowctl {

namespace {

std::string describeStatus(int status) {
  if (WIFEXITED(status)) return "exit status " + std::to_string(WEXITSTATUS(status));
  if (WIFSIGNALED(status)) return std::string("signal ") + strsignal(WTERMSIG(status));
  return "status " + std::to_string(status);
}

}  // namespace

int ProcessCommand::run() {
  const SystemFile file = SystemFile::load(m_options.file);
  if (file.processes().empty())
    throw ToolError::usage(m_options.file + ": no 'processes' to " +
                           (m_options.action == Action::Up ? "start" : "stop"));
  return m_options.action == Action::Up ? up(file) : down(file);
}

ProcessCommand::State ProcessCommand::load() const {
  State state;
  std::ifstream in(m_options.file + ".state");
  std::string name;
  long pid = 0;
  while (in >> name >> pid)
    if (pid > 0) state.emplace_back(name, static_cast<pid_t>(pid));
  return state;
}

void ProcessCommand::save(const State& state) const {
  const std::string path = m_options.file + ".state";
  const std::string temporary = path + ".new";
  {
    std::ofstream out(temporary, std::ios::trunc);
    for (const auto& [name, pid] : state) out << name << ' ' << pid << '\n';
    if (!out) throw ToolError::failed("cannot write " + temporary);
  }
  if (std::rename(temporary.c_str(), path.c_str()) != 0)
    throw ToolError::failed("cannot write " + path + ": " + std::strerror(errno));
}

// True when `pid` is alive and runs the process's program: a PID recorded
// long ago may have gone to another program since.
bool ProcessCommand::runs(pid_t pid, const SystemFile::Process& process) {
  if (pid <= 0 || ::kill(pid, 0) != 0) return false;
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
  const auto close = text.rfind(')');
  if (close != std::string::npos && close + 2 < text.size() && text[close + 2] == 'Z') return false;
  std::ifstream cmdline("/proc/" + std::to_string(pid) + "/cmdline");
  std::string argv0;
  std::getline(cmdline, argv0, '\0');
  return argv0 == process.command[0];
}

pid_t ProcessCommand::start(const SystemFile::Process& process) {
  const std::string logs = m_options.file + ".logs";
  if (mkdir(logs.c_str(), 0755) != 0 && errno != EEXIST)
    throw ToolError::failed("cannot make " + logs + ": " + std::strerror(errno));
  const std::string log = logs + "/" + process.name + ".log";

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
  posix_spawn_file_actions_adddup2(&actions, 1, 2);
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  // Its own session: a Ctrl-C meant for the tool does not reach it.
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSID);
  // The entry's params go after the command's own arguments, as the
  // component processes take them.
  std::vector<std::string> args = process.command;
  for (const SystemFile::ParamSetting& p : process.params) {
    args.push_back("--param");
    args.push_back(p.name + "=" + p.value);
  }
  std::vector<char*> argv;
  for (const std::string& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
  argv.push_back(nullptr);
  pid_t pid = -1;
  const int rc = posix_spawnp(&pid, argv[0], &actions, &attr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
  if (rc != 0)
    throw ToolError::failed(m_options.file + ":" + std::to_string(process.line) + ": command: cannot run '" +
                            process.command[0] + "': " + std::strerror(rc));
  return pid;
}

int ProcessCommand::up(const SystemFile& file) {
  // A watching run takes Ctrl-C from before the first start, so that a
  // signal that comes while the processes start is not lost.
  std::optional<StopSignal> stop;
  if (m_options.watch) stop.emplace();
  State old = load();
  auto recorded = [&](const std::string& name) -> pid_t {
    for (const auto& [n, pid] : old)
      if (n == name) return pid;
    return -1;
  };
  std::map<std::string, pid_t> running;
  std::map<std::string, pid_t> ours;  // started by this run (not found running)
  State state;
  for (const SystemFile::Process& p : file.processes()) {
    const pid_t pid = recorded(p.name);
    if (runs(pid, p)) {
      std::cout << "running " << p.name << " (pid " << pid << ")" << std::endl;
      state.emplace_back(p.name, pid);
      running[p.name] = pid;
      continue;
    }
    try {
      const pid_t started = start(p);
      std::cout << "started " << p.name << " (pid " << started << ")" << std::endl;
      state.emplace_back(p.name, started);
      running[p.name] = started;
      ours[p.name] = started;
    } catch (...) {
      save(state);
      throw;
    }
  }
  save(state);
  if (!m_options.watch) return 0;

  while (StopSignal::sleepUntil(std::chrono::steady_clock::now() + std::chrono::milliseconds(500))) {
    bool changed = false;
    for (const SystemFile::Process& p : file.processes()) {
      pid_t& pid = running[p.name];
      if (pid <= 0) continue;
      int status = 0;
      bool ended = false;
      bool failed = true;
      const pid_t r = waitpid(pid, &status, WNOHANG);
      if (r == pid) {
        ended = true;
        failed = !(WIFEXITED(status) && WEXITSTATUS(status) == 0);
      } else if (r < 0 && !runs(pid, p)) {
        ended = true;  // not ours to wait for: started by an earlier up
        status = -1;
      }
      if (!ended) continue;
      const std::string how = status == -1 ? "ended" : "ended with " + describeStatus(status);
      const bool again = p.restart == "always" || (p.restart == "on-failure" && failed);
      changed = true;
      if (!again) {
        std::cout << "exited " << p.name << " (pid " << pid << ", " << how << ")" << std::endl;
        pid = -1;
        ours.erase(p.name);
        continue;
      }
      try {
        const pid_t next = start(p);
        std::cout << "restarted " << p.name << " (pid " << next << "; pid " << pid << " " << how << ")"
                  << std::endl;
        pid = next;
        ours[p.name] = next;
      } catch (const ToolError& e) {
        std::cerr << "flowctl: " << e.what() << std::endl;
        pid = -1;
        ours.erase(p.name);
      }
    }
    if (changed) {
      State now;
      for (const SystemFile::Process& p : file.processes())
        if (running[p.name] > 0) now.emplace_back(p.name, running[p.name]);
      save(now);
    }
  }
  if (m_options.detach) return 0;

  // Ctrl-C or SIGTERM: what this run started ends with it, as `down`
  // would end it; a process that an earlier `up` started stays.
  std::vector<std::pair<const SystemFile::Process*, pid_t>> started;
  for (auto it = file.processes().rbegin(); it != file.processes().rend(); ++it)
    if (const auto found = ours.find(it->name); found != ours.end() && found->second > 0)
      started.emplace_back(&*it, found->second);
  stopAll(started);
  State left;
  for (const SystemFile::Process& p : file.processes())
    if (running[p.name] > 0 && !ours.count(p.name)) left.emplace_back(p.name, running[p.name]);
  if (left.empty())
    std::remove((m_options.file + ".state").c_str());
  else
    save(left);
  return 0;
}

void ProcessCommand::stopAll(const std::vector<std::pair<const SystemFile::Process*, pid_t>>& processes) {
  // Each process leads a process group of its own (it was started in a
  // session of its own): the signal goes to the group, so that what the
  // process started itself ends with it.
  for (const auto& [process, pid] : processes)
    if (runs(pid, *process)) ::kill(-pid, SIGTERM);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(m_options.graceMs);
  for (const auto& [process, pid] : processes) {
    // A child of this process is reaped here, so that it does not stay a
    // zombie that still looks like it runs.
    auto ended = [&, pid = pid, process = process] {
      int status = 0;
      if (::waitpid(pid, &status, WNOHANG) == pid) return true;
      return !runs(pid, *process);
    };
    while (!ended() && std::chrono::steady_clock::now() < deadline)
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    const bool killed = !ended();
    if (killed) {
      ::kill(-pid, SIGKILL);
      int status = 0;
      ::waitpid(pid, &status, 0);
    }
    std::cout << "stopped " << process->name << " (pid " << pid << (killed ? ", killed" : "") << ")"
              << std::endl;
  }
}

int ProcessCommand::down(const SystemFile& file) {
  const State state = load();
  std::vector<std::pair<const SystemFile::Process*, pid_t>> stopping;
  // The last started first: later processes may depend on earlier ones.
  for (auto it = file.processes().rbegin(); it != file.processes().rend(); ++it)
    for (const auto& [name, pid] : state)
      if (name == it->name && runs(pid, *it)) stopping.emplace_back(&*it, pid);
  stopAll(stopping);
  std::remove((m_options.file + ".state").c_str());
  return 0;
}

}  // namespace flowctl
