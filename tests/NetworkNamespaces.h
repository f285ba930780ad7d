#ifndef TAVRIN_TESTS_NETWORKNAMESPACES_H
#define TAVRIN_TESTS_NETWORKNAMESPACES_H

// Hosts of their own for a test: three network namespaces on a bridge,
// with private addresses that exist only inside them.
//
//   ns A 10.250.1.1   ns B 10.250.1.2   ns C 10.250.1.3 (the bridge)
//
// Needs root; the tests skip otherwise. Everything made is removed at the
// end, also when the test fails, and what a dead run left is removed first.

#include <dirent.h>
#include <signal.h>
#include <unistd.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "ProcessFixture.h"

namespace netns {

const char* const kIp = "/usr/sbin/ip";
const char* const kNft = "/usr/sbin/nft";
const std::string kPrefix = "tavrin-rely-";

inline std::string nsName(pid_t pid, char host) { return kPrefix + std::to_string(pid) + "-" + host; }

// Namespaces left by a run of this test that died before cleaning up.
inline void removeStaleNamespaces(const proc::TempDir& dir) {
  std::unique_ptr<DIR, int (*)(DIR*)> d(opendir("/run/netns"), closedir);
  while (dirent* e = d ? readdir(d.get()) : nullptr) {
    const std::string name = e->d_name;
    if (name.rfind(kPrefix, 0) != 0) continue;
    const pid_t owner = std::atoi(name.c_str() + kPrefix.size());
    if (owner > 0 && owner != getpid() && kill(owner, 0) != 0)
      proc::run({kIp, "netns", "del", name}, dir);
  }
}

// The three namespaces, the bridge and the links, made in the constructor
// and removed in the destructor. `ok()` is false, with `error()` saying
// why, when any step failed.
class Network {
 public:
  explicit Network(const proc::TempDir& dir) : m_dir(dir) {
    for (char h : {'a', 'b', 'c'}) {
      if (!step({kIp, "netns", "add", nsName(getpid(), h)})) return;
      m_made.push_back(nsName(getpid(), h));
      if (!step({kIp, "-n", ns(h), "link", "set", "lo", "up"})) return;
    }
    if (!step({kIp, "-n", ns('c'), "link", "add", "br0", "type", "bridge"})) return;
    if (!step({kIp, "-n", ns('c'), "addr", "add", "10.250.1.3/24", "dev", "br0"})) return;
    if (!step({kIp, "-n", ns('c'), "link", "set", "br0", "up"})) return;
    for (char h : {'a', 'b'}) {
      const std::string port = std::string("v") + h;
      const std::string address = h == 'a' ? "10.250.1.1/24" : "10.250.1.2/24";
      if (!step({kIp, "-n", ns('c'), "link", "add", port, "type", "veth", "peer", "name", "eth0",
                 "netns", ns(h)}))
        return;
      if (!step({kIp, "-n", ns('c'), "link", "set", port, "master", "br0"})) return;
      if (!step({kIp, "-n", ns('c'), "link", "set", port, "up"})) return;
      if (!step({kIp, "-n", ns(h), "addr", "add", address, "dev", "eth0"})) return;
      if (!step({kIp, "-n", ns(h), "link", "set", "eth0", "up"})) return;
    }
    m_ok = true;
  }
  ~Network() {
    for (const auto& name : m_made) proc::run({kIp, "netns", "del", name}, m_dir);
  }
  Network(const Network&) = delete;
  Network& operator=(const Network&) = delete;

  bool ok() const { return m_ok; }
  const std::string& error() const { return m_error; }
  std::string ns(char host) const { return nsName(getpid(), host); }

  // Drops every packet into and out of host B, or lets them pass again.
  bool cutB() {
    return step({kIp, "netns", "exec", ns('b'), kNft, "add", "table", "inet", "cut"}) &&
           step({kIp, "netns", "exec", ns('b'), kNft, "add", "chain", "inet", "cut", "in", "{",
                 "type", "filter", "hook", "input", "priority", "0", ";", "policy", "drop", ";",
                 "}"}) &&
           step({kIp, "netns", "exec", ns('b'), kNft, "add", "chain", "inet", "cut", "out", "{",
                 "type", "filter", "hook", "output", "priority", "0", ";", "policy", "drop", ";",
                 "}"});
  }
  bool restoreB() {
    return step({kIp, "netns", "exec", ns('b'), kNft, "delete", "table", "inet", "cut"});
  }

  // argv run inside host `host`.
  std::vector<std::string> in(char host, std::vector<std::string> argv) const {
    argv.insert(argv.begin(), {kIp, "netns", "exec", ns(host)});
    return argv;
  }

 private:
  bool step(const std::vector<std::string>& argv) {
    const proc::RunResult r = proc::run(argv, m_dir);
    if (r.code == 0) return true;
    m_error = argv[0] + " " + argv[1] + " " + argv[2] + "...: " + r.err;
    return false;
  }

  const proc::TempDir& m_dir;
  std::vector<std::string> m_made;
  bool m_ok = false;
  std::string m_error;
};

}  // namespace netns

#endif
