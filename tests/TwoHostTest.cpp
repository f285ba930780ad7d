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
#include "NetworkNamespaces.h"

namespace {

using fault::kTrace;
using netns::kIp;
using netns::kNft;
using netns::Network;
using netns::removeStaleNamespaces;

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
