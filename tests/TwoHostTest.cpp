// Two component processes on two hosts: network namespaces of their own on
// a bridge, with private addresses that exist only inside them. The link
// between them is cut and restored while samples flow.
//
//   ns A 10.250.1.1  omniNames, TavrinComp (Tavrin0)
//   ns B 10.250.1.2  TavrinComp (Tavrin1)
//   ns C 10.250.1.3  the bridge and the test's clients
//
// Needs root and network namespaces; skips otherwise. Everything it makes
// is removed at the end, also when it fails.

#include <dirent.h>
#include <signal.h>

#include "FaultSupport.h"

namespace {

using fault::kTrace;

const char* const kIp = "/usr/sbin/ip";
const char* const kNft = "/usr/sbin/nft";
const std::string kPrefix = "tavrin-rely-";

std::string nsName(pid_t pid, char host) { return kPrefix + std::to_string(pid) + "-" + host; }

// Namespaces left by a run of this test that died before cleaning up.
void removeStaleNamespaces(const proc::TempDir& dir) {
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

struct Puts {
  std::size_t ok = 0;
  std::size_t failed = 0;
  long longestMs = 0;
};

Puts parsePuts(const std::string& out) {
  Puts p;
  std::istringstream in(out);
  std::string word;
  std::string line;
  while (std::getline(in, line)) {
    std::istringstream fields(line);
    long data = 0;
    long ms = 0;
    fields >> word >> data;
    if (word == "fail") fields >> word;
    fields >> ms;
    (line.rfind("ok ", 0) == 0 ? p.ok : p.failed)++;
    p.longestMs = std::max(p.longestMs, ms);
  }
  return p;
}

TEST(TwoHostTest, SamplesCrossTheBridgeAndACutLinkNeverHangsAWriter) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to make network namespaces";
  if (access(kIp, X_OK) != 0 || access(kNft, X_OK) != 0)
    GTEST_SKIP() << "needs ip (iproute2) and nft (nftables)";
  proc::TempDir dir;
  removeStaleNamespaces(dir);
  Network net(dir);
  if (!net.ok()) {
    if (net.error().find("Operation not permitted") != std::string::npos)
      GTEST_SKIP() << "no network namespaces here: " << net.error();
    FAIL() << net.error();
  }

  const std::string naming = "10.250.1.1:2809";
  proc::Process omniNames(net.in('a', {"/usr/bin/omniNames", "-start", "2809", "-logdir",
                                       dir.path(), "-ORBendPoint", "giop:tcp:" + naming}),
                          dir.file("naming.out"), dir.file("naming.err"));
  const std::string peer = proc::binDir() + "/fault_peer";
  // A push of no samples: succeeds once the component is bound and answers.
  auto answers = [&](const std::string& name) {
    return proc::waitUntil([&] {
      return proc::run(net.in('c', {peer, "push", "--naming", naming, "--to", name, "--count",
                                    "0", "--call-timeout", "1000"}),
                       dir)
                 .code == 0;
    });
  };
  proc::Process a(net.in('a', {proc::binDir() + "/TavrinComp", "--naming", naming, "--endpoint",
                               "giop:tcp:10.250.1.1:"}),
                  dir.file("a.out"), dir.file("a.err"));
  ASSERT_TRUE(answers("Tavrin0.rtc")) << a.err() << omniNames.err();
  proc::Process b(net.in('b', {proc::binDir() + "/TavrinComp", "--naming", naming, "--endpoint",
                               "giop:tcp:10.250.1.2:"}),
                  dir.file("b.out"), dir.file("b.err"));
  ASSERT_TRUE(answers("Tavrin1.rtc")) << b.err();

  const proc::RunResult link = proc::run(
      net.in('c', {peer, "connect", "--naming", naming, "--from", "Tavrin0.rtc", "--to",
                   "Tavrin1.rtc"}),
      dir);
  ASSERT_EQ(link.code, 0) << link.err;

  auto push = [&](int first, int count) {
    const proc::RunResult r =
        proc::run(net.in('c', {peer, "push", "--naming", naming, "--to", "Tavrin0.rtc",
                               "--first", std::to_string(first), "--count",
                               std::to_string(count), "--interval-ms", "20"}),
                  dir, std::chrono::seconds(60));
    EXPECT_EQ(r.code, 0) << r.err;
    return parsePuts(r.out);
  };

  // Across the bridge, A's "out" pushes into B's "in".
  const Puts before = push(0, 50);
  EXPECT_EQ(before.ok, 50u);

  // With B unreachable, every write into A still returns: the push to B is
  // given up after A's call time-out (1 s) and the sample is B's loss.
  ASSERT_TRUE(net.cutB());
  const Puts cut = push(1000, 5);
  EXPECT_EQ(cut.ok, 5u);
  EXPECT_LT(cut.longestMs, 2500) << "a writer was held past the call time-out";

  // Restored: the same connection carries samples again.
  ASSERT_TRUE(net.restoreB());
  const Puts after = push(2000, 50);
  EXPECT_EQ(after.ok, 50u);
  EXPECT_LT(after.longestMs, 2500);

  for (proc::Process* p : {&a, &b}) {
    p->signal(SIGTERM);
    EXPECT_EQ(p->exitCode(std::chrono::seconds(5)), std::optional<int>(0));
  }
  EXPECT_EQ(proc::countLines(a.out(), kTrace), 105u);
  // Samples written during the cut may still arrive once it ends (TCP
  // resends what it had queued), or be lost; all others arrive.
  const std::size_t crossed = proc::countLines(b.out(), kTrace);
  EXPECT_GE(crossed, 100u);
  EXPECT_LE(crossed, 105u);
  std::printf("[ figures  ] across the bridge: %zu of 105 samples, puts during the cut held "
              "at most %ld ms\n",
              crossed, cut.longestMs);
}

}  // namespace
