// Components run with --security: keystores made by flowctl keys, callers
// of every kind against the operations that change a component, a plain
// client against a TLS-only component, and the modes of the key files.

#include <poll.h>
#include <sys/stat.h>

#include <atomic>
#include <thread>

#include "FaultSupport.h"
#include "NetworkNamespaces.h"

namespace {

using fault::kTrace;

// How long a process may take to end once told to. A TLS shut-down under the
// sanitizers on a loaded machine has taken more than 5 s; a hang still fails.
constexpr std::chrono::seconds kEndBound{20};

std::string flowctl() { return proc::binDir() + "/flowctl"; }

// The last line of `text`, without its end.
std::string lastLine(std::string text) {
  while (!text.empty() && text.back() == '\n') text.pop_back();
  // When no newline is left, `rfind` gives `npos`, and `npos + 1` wraps to 0, so the whole text
  // comes back. "a\nb\n" is first cut to "a\nb" and then yields "b"; empty text stays empty, which
  // callers use as the sign that nothing was written.
  return text.substr(text.rfind('\n') + 1);
}

// The mask drops the file-type bits and keeps the permission bits: a regular file's 0100600
// becomes 0600. A path that cannot be read by `stat` gives 0, which matches none of the modes
// expected below, so a missing file fails the comparison.
mode_t modeOf(const std::string& path) {
  struct stat st{};
  return stat(path.c_str(), &st) == 0 ? (st.st_mode & 07777) : 0;
}

// The temporary stream is closed at the end of its statement, so the content is on disk before the
// mode is set. The mode is set explicitly because that of a newly created file depends on the
// umask.
void copyFile(const std::string& from, const std::string& to, mode_t mode) {
  std::ofstream(to) << proc::readFile(from);
  chmod(to.c_str(), mode);
}

// Connections to 127.0.0.1:port that each send the start of a TLS
// ClientHello and nothing more; one that the server closes is opened again
// at once, from a thread of its own, until the object goes.
class HalfHandshakes {
 public:
  HalfHandshakes(int port, std::size_t n) : m_port(port), m_fds(n, -1), m_openedAt(n) {
    for (std::size_t i = 0; i < n; ++i) {
      m_fds[i] = openOne();
      m_openedAt[i] = std::chrono::steady_clock::now();
    }
    m_thread = std::thread([this] { reopenClosed(); });
  }
  ~HalfHandshakes() {
    m_stop = true;
    m_thread.join();
    for (int fd : m_fds)
      if (fd >= 0) close(fd);
  }
  HalfHandshakes(const HalfHandshakes&) = delete;
  HalfHandshakes& operator=(const HalfHandshakes&) = delete;

  std::size_t open() const { return m_open; }
  std::size_t reopened() const { return m_reopened; }
  // The longest time the server kept one of them open before closing it.
  long longestMs() const { return m_longestMs; }

 private:
  int openOne() {
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = htons(static_cast<uint16_t>(m_port));
    if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
      close(fd);
      return -1;
    }
    // A handshake record announcing 512 bytes, and the first 16 of them.
    static const unsigned char hello[] = {0x16, 0x03, 0x01, 0x02, 0x00, 0x01, 0x00,
                                          0x01, 0xfc, 0x03, 0x03, 0x5a, 0x5a, 0x5a,
                                          0x5a, 0x5a, 0x5a, 0x5a, 0x5a, 0x5a, 0x5a};
    (void)::send(fd, hello, sizeof hello, MSG_NOSIGNAL);
    ++m_open;
    return fd;
  }

  void reopenClosed() {
    std::vector<pollfd> polled(m_fds.size());
    while (!m_stop) {
      for (std::size_t i = 0; i < m_fds.size(); ++i) polled[i] = {m_fds[i], POLLIN, 0};
      if (poll(polled.data(), polled.size(), 50) <= 0) continue;
      for (std::size_t i = 0; i < m_fds.size(); ++i) {
        if (polled[i].revents == 0) continue;
        char buf[4096];
        if (::recv(m_fds[i], buf, sizeof buf, MSG_DONTWAIT) > 0) continue;
        close(m_fds[i]);
        --m_open;
        const auto now = std::chrono::steady_clock::now();
        const long lived =
            std::chrono::duration_cast<std::chrono::milliseconds>(now - m_openedAt[i]).count();
        if (lived > m_longestMs) m_longestMs = lived;
        m_fds[i] = openOne();
        m_openedAt[i] = now;
        ++m_reopened;
      }
    }
  }

  const int m_port;
  std::vector<int> m_fds;
  std::vector<std::chrono::steady_clock::time_point> m_openedAt;
  std::atomic<long> m_longestMs{0};
  std::atomic<std::size_t> m_open{0};
  std::atomic<std::size_t> m_reopened{0};
  std::atomic<bool> m_stop{false};
  std::thread m_thread;
};

class TlsTest : public ::testing::Test {
 protected:
  // The keystore "ks" with the component's identity and the callers', and
  // a stranger's: "other" (another authority) and "mixed" (trusts ours,
  // but shows the certificate of the other authority).
  void SetUp() override {
    ASSERT_EQ(keys({"init", ks()}).code, 0);
    for (const auto& [name, allow] : std::vector<std::pair<std::string, std::string>>{
             {"comp", "data,connect,serve"}, {"reader", "data"}, {"admin", "all"}})
      ASSERT_EQ(keys({"issue", ks(), name, "--allow", allow}).code, 0) << name;
    ASSERT_EQ(keys({"issue", ks(), "old", "--allow", "all", "--expired"}).code, 0);
    ASSERT_EQ(keys({"init", m_dir.file("other")}).code, 0);
    ASSERT_EQ(keys({"issue", m_dir.file("other"), "stranger", "--allow", "all"}).code, 0);
    mkdir(m_dir.file("mixed").c_str(), 0700);
    copyFile(ks() + "/ca.crt", m_dir.file("mixed/ca.crt"), 0644);
    copyFile(m_dir.file("other/stranger.pem"), m_dir.file("mixed/stranger.pem"), 0600);
  }

  std::string ks() const { return m_dir.file("ks"); }

  // Takes the arguments by value, so the program and the subcommand go in front of its own copy:
  // `keys({"list", ks()})` runs `flowctl keys list <dir>/ks`.
  proc::RunResult keys(std::vector<std::string> args) {
    args.insert(args.begin(), {flowctl(), "keys"});
    return proc::run(args, m_dir);
  }

  // TavrinComp as `identity`, reached through its IOR file; `ior` is empty
  // when it wrote none within 10 s.
  proc::Process startSecure(const std::string& tag, const std::string& identity,
                            std::string& ior, const std::vector<std::string>& extra = {}) {
    const std::string file = m_dir.file(tag + ".ior");
    std::vector<std::string> argv{proc::binDir() + "/TavrinComp", "--no-naming", "--ior-file",
                                  file, "--security", ks(), "--identity", identity};
    argv.insert(argv.end(), extra.begin(), extra.end());
    proc::Process p(argv, m_dir.file(tag + ".out"), m_dir.file(tag + ".err"));
    proc::waitUntil([&] { return !proc::readFile(file).empty(); });
    ior = lastLine(proc::readFile(file));
    return p;
  }

  // Holds the keystores, reference files and captured output. As a member of the fixture it
  // outlives the processes that the test bodies hold as locals.
  proc::TempDir m_dir;
};

// Runs six callers against three operations, 18 calls, on one component. Only the last call may
// end it, so a refusal that brings the component down shows at once.
TEST_F(TlsTest, EachCallerGetsWhatItsCertificateAllows) {
  std::string ior;
  proc::Process comp = startSecure("comp", "comp", ior);
  ASSERT_FALSE(ior.empty()) << comp.err();
  // The in-port's own reference, from a connection the admin makes: what a
  // data-only identity is handed to feed.
  const proc::RunResult bare =
      proc::run({flowctl(), "--security", ks(), "--identity", "admin", "connect", ior + ":in",
                 "--bare"},
                m_dir);
  ASSERT_EQ(bare.code, 0) << bare.err;
  // The reference is the last line the tool prints; "put" uses it directly, so the data-only
  // identity needs no connection of its own making.
  const std::string inPort = lastLine(bare.out);

  // Each value except `kDone` needs an entry in `says`, since `at` throws for one that is missing.
  enum Outcome { kDone, kNoCertificate, kRefusedCertificate, kUnknownAuthority, kNoPermission };
  struct Caller {
    const char* what;
    std::vector<std::string> options;
    Outcome put, connect, exit;
  };
  const std::string mixed = m_dir.file("mixed");
  const std::string other = m_dir.file("other");
  // The full identity has to stay last, and "exit" last among the operations: that pair ends the
  // component, and any call after it would find nobody there.
  const std::vector<Caller> callers{
      {"no certificate", {"--security", ks()}, kNoCertificate, kNoCertificate, kNoCertificate},
      {"another authority's certificate", {"--security", mixed, "--identity", "stranger"},
       kRefusedCertificate, kRefusedCertificate, kRefusedCertificate},
      {"a caller of another authority", {"--security", other, "--identity", "stranger"},
       kUnknownAuthority, kUnknownAuthority, kUnknownAuthority},
      {"expired certificate", {"--security", ks(), "--identity", "old"}, kRefusedCertificate,
       kRefusedCertificate, kRefusedCertificate},
      {"data-only identity", {"--security", ks(), "--identity", "reader"}, kDone, kNoPermission,
       kNoPermission},
      {"full identity", {"--security", ks(), "--identity", "admin"}, kDone, kDone, kDone},
  };
  struct Operation {
    const char* name;
    std::vector<std::string> args;
    // Selects which of the caller's three outcomes applies to this operation, so the table of
    // callers and the table of operations can be crossed in one loop.
    Outcome Caller::*expected;
  };
  const std::vector<Operation> operations{
      {"put", {"inject", inPort, "7"}, &Caller::put},
      {"connect", {"connect", ior + ":in", "--bare"}, &Caller::connect},
      {"exit", {"exit", ior}, &Caller::exit},
  };
  const std::map<Outcome, std::string> says{
      {kNoCertificate, "requires a certificate"},
      {kRefusedCertificate, "refused our certificate"},
      {kUnknownAuthority, "is not of this keystore's authority"},
      {kNoPermission, "lacks the permission (NO_PERMISSION)"}};

  // Tallied during the loop and compared with the component's whole output at the end. With these
  // tables both reach 2: the puts of "reader" and "admin", and the connect and exit refused to
  // "reader".
  std::size_t traces = 0;
  std::size_t refusals = 0;
  for (const Caller& caller : callers) {
    for (const Operation& op : operations) {
      SCOPED_TRACE(std::string(caller.what) + " / " + op.name);
      std::vector<std::string> argv{flowctl()};
      argv.insert(argv.end(), caller.options.begin(), caller.options.end());
      argv.insert(argv.end(), op.args.begin(), op.args.end());
      const proc::RunResult r = proc::run(argv, m_dir);
      // Member access binds tighter than `.*`, so this reads `caller.*(op.expected)`. For
      // "data-only identity" and "exit" it picks `caller.exit`, which is `kNoPermission`.
      const Outcome expected = caller.*op.expected;
      if (expected == kDone) {
        EXPECT_EQ(r.code, 0) << r.err;
        if (std::string(op.name) == "put") ++traces;
        // Skips the check that the component still runs, which would fail after the admin's
        // successful exit.
        continue;
      }
      EXPECT_EQ(r.code, 1) << r.err;
      EXPECT_EQ(fault::countPrefixed(r.err, "flowctl: "), 1u) << r.err;
      EXPECT_NE(r.err.find(says.at(expected)), std::string::npos) << r.err;
      if (expected == kNoPermission) {
        // The component names the caller and the call, in one line.
        ++refusals;
        // The identity is written out because "reader" is the one caller in the table with
        // `kNoPermission`; another such caller would need its own name here.
        const std::string line = std::string("TavrinComp: error: refused '") + op.name +
                                 "' from identity 'reader'";
        EXPECT_EQ(fault::countPrefixed(comp.err(), line), 1u) << comp.err();
      }
      ASSERT_TRUE(comp.running()) << "a refused " << op.name << " ended the component";
    }
  }
  // Waiting for the end comes before the counts, so that they are taken from the complete output.
  EXPECT_EQ(comp.exitCode(kEndBound), std::optional<int>(0)) << comp.err();
  // A put that was refused but still delivered would raise this count above the tally.
  EXPECT_EQ(proc::countLines(comp.out(), kTrace), traces);
  // Callers turned away for their certificates must not add lines of this kind; only the missing
  // permissions do.
  EXPECT_EQ(fault::countPrefixed(comp.err(), "TavrinComp: error: refused '"), refusals)
      << comp.err();
}

TEST_F(TlsTest, TheHostChecksItsComponentsCallersTheSameWay) {
  const std::string file = m_dir.file("host.ior");
  proc::Process host({proc::binDir() + "/tavrin-host", "--module", "Tavrin", "--create", "Tavrin",
                      "--no-naming", "--ior-file", file, "--security", ks(), "--identity", "comp"},
                     m_dir.file("host.out"), m_dir.file("host.err"));
  ASSERT_TRUE(proc::waitUntil([&] { return !proc::readFile(file).empty(); })) << host.err();
  const std::string ior = lastLine(proc::readFile(file));
  // The refused caller goes first: once "admin" has succeeded the host is ending, and "reader"
  // would fail for another reason.
  const std::vector<std::pair<std::string, int>> callers{{"reader", 1}, {"admin", 0}};
  for (const auto& [identity, code] : callers) {
    const proc::RunResult r =
        proc::run({flowctl(), "--security", ks(), "--identity", identity, "exit", ior}, m_dir);
    EXPECT_EQ(r.code, code) << identity << ": " << r.err;
  }
  EXPECT_EQ(host.exitCode(kEndBound), std::optional<int>(0)) << host.err();
  EXPECT_EQ(fault::countPrefixed(host.err(), "tavrin-host: error: refused 'exit' from identity 'reader'"),
            1u)
      << host.err();
}

TEST_F(TlsTest, APlainClientCannotReachASecureComponent) {
  std::string ior;
  proc::Process comp = startSecure("comp", "comp", ior);
  ASSERT_FALSE(ior.empty()) << comp.err();
  // Turning the string into an object only parses it; the first contact with the component is the
  // call further down.
  CORBA::Object_var obj = orbtest::orb()->string_to_object(ior.c_str());
  // The reference offers no TCP port to a client without TLS...
  for (const std::string& address : fault::iiopAddresses(obj))
    EXPECT_EQ(address.substr(address.rfind(':')), ":0") << address;
  // ...so a plain ORB gets no answer, and neither does flowctl without
  // --security.
  EXPECT_THROW(obj->_non_existent(), CORBA::TRANSIENT);
  const proc::RunResult r = proc::run({flowctl(), "show", ior}, m_dir);
  EXPECT_EQ(r.code, 1);
  EXPECT_NE(r.err.find("does not answer"), std::string::npos) << r.err;
  EXPECT_TRUE(comp.running()) << comp.err();
  // The failed attempts must leave nothing in the component's error output either.
  EXPECT_EQ(comp.err(), "");
}

TEST_F(TlsTest, KeysAreMadeWithSafeModesAndNeverReplaced) {
  const std::vector<std::pair<std::string, mode_t>> modes{
      {ks(), 0700},           {ks() + "/ca.key", 0600},   {ks() + "/ca.crt", 0644},
      {ks() + "/comp.pem", 0600}, {ks() + "/comp.crt", 0644}};
  for (const auto& [path, mode] : modes) EXPECT_EQ(modeOf(path), mode) << path;

  // The list says what each certificate grants and whether it still holds.
  const proc::RunResult list = keys({"list", ks()});
  ASSERT_EQ(list.code, 0) << list.err;
  for (const auto& [name, shown] : std::vector<std::pair<std::string, std::string>>{
           {"comp", "data,connect,serve"}, {"reader", "data"}, {"admin", "all"}}) {
    const std::size_t at = list.out.find(name + "  " + shown + "  until ");
    ASSERT_NE(at, std::string::npos) << list.out;
    EXPECT_EQ(list.out.substr(at, list.out.find('\n', at) - at).find("EXPIRED"), std::string::npos);
  }
  EXPECT_NE(list.out.find("old  all  until "), std::string::npos) << list.out;
  EXPECT_NE(list.out.find("EXPIRED"), std::string::npos) << list.out;

  // A keystore or an identity that exists is refused, and stays as it was.
  const std::string authority = proc::readFile(ks() + "/ca.key");
  const std::string identity = proc::readFile(ks() + "/comp.pem");
  struct Refusal {
    std::vector<std::string> args;
    int code;
    std::string says;
  };
  const std::vector<Refusal> refusals{
      {{"init", ks()}, 1, "holds a keystore already"},
      {{"issue", ks(), "comp", "--allow", "all"}, 1, "is issued already"},
      {{"issue", ks(), "x", "--allow", "everything"}, 2, "unknown permission 'everything'"},
      {{"issue", ks(), "a/x", "--allow", "data"}, 2, "may hold only"},
      {{"issue", m_dir.file("none"), "x", "--allow", "data"}, 1, "holds no authority"},
  };
  for (const Refusal& c : refusals) {
    const proc::RunResult r = keys(c.args);
    EXPECT_EQ(r.code, c.code) << c.args[0] << " " << c.args[1];
    EXPECT_EQ(fault::countPrefixed(r.err, "flowctl: "), 1u) << r.err;
    EXPECT_NE(r.err.find(c.says), std::string::npos) << r.err;
  }
  EXPECT_EQ(proc::readFile(ks() + "/ca.key"), authority);
  EXPECT_EQ(proc::readFile(ks() + "/comp.pem"), identity);

  // A process will not run with a key that others can read.
  chmod((ks() + "/comp.pem").c_str(), 0644);
  const proc::RunResult loose = proc::run(
      {proc::binDir() + "/TavrinComp", "--no-naming", "--security", ks(), "--identity", "comp"},
      m_dir);
  EXPECT_EQ(loose.code, 2);
  EXPECT_NE(loose.err.find("comp.pem is readable by others"), std::string::npos) << loose.err;
}

TEST_F(TlsTest, ASecureCommandLineThatCannotWorkIsOneLineAndStatusTwo) {
  struct Case {
    std::vector<std::string> args;
    std::string says;
  };
  const std::vector<Case> cases{
      {{"--security", ks()}, "--security: needs --identity"},
      {{"--identity", "comp"}, "--identity: needs --security"},
      {{"--security", ks(), "--identity", "nobody"}, "no identity 'nobody'"},
      {{"--security", m_dir.file("none"), "--identity", "comp"}, "no keystore at"},
      {{"--security", ks(), "--identity", "comp", "--endpoint", "giop:unix:" + m_dir.file("s")},
       "--endpoint: with --security"},
      {{"--security", ks(), "--identity", "comp", "-ORBendPoint", "giop:tcp:127.0.0.1:"},
       "only giop:ssl: endpoints"},
  };
  for (const Case& c : cases) {
    std::vector<std::string> argv{proc::binDir() + "/TavrinComp", "--no-naming"};
    argv.insert(argv.end(), c.args.begin(), c.args.end());
    const proc::RunResult r = proc::run(argv, m_dir);
    EXPECT_EQ(r.code, 2) << c.says << ": " << r.err;
    EXPECT_EQ(fault::countPrefixed(r.err, "TavrinComp: "), 1u) << r.err;
    EXPECT_NE(r.err.find(c.says), std::string::npos) << r.err;
  }
  // The tool words its complaint differently from the component, with no colon after the option,
  // so it cannot share the table above.
  const proc::RunResult tool = proc::run({flowctl(), "--identity", "comp", "list"}, m_dir);
  EXPECT_EQ(tool.code, 2);
  EXPECT_NE(tool.err.find("--identity needs --security"), std::string::npos) << tool.err;
}

// source (flowctl) -> TavrinComp on host A -> TavrinComp on host B, every
// hop TLS with identities of one keystore, names in a naming service on
// TLS that strangers cannot reach.
TEST_F(TlsTest, ASecureChainAcrossTwoHostsCarriesEverySample) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to make network namespaces";
  if (access(netns::kIp, X_OK) != 0) GTEST_SKIP() << "needs ip (iproute2)";
  netns::removeStaleNamespaces(m_dir);
  netns::Network net(m_dir);
  if (!net.ok()) {
    if (net.error().find("Operation not permitted") != std::string::npos)
      GTEST_SKIP() << "no network namespaces here: " << net.error();
    FAIL() << net.error();
  }
  ASSERT_EQ(keys({"issue", ks(), "naming", "--allow", "serve"}).code, 0);
  ASSERT_EQ(keys({"issue", ks(), "source", "--allow", "data,connect"}).code, 0);

  // Debian's omniNames with Debian's TLS transport loaded into it, as
  // scripts/run --security starts it.
  const std::string config = m_dir.file("naming.cfg");
  std::ofstream(config) << "sslCAFile = " << ks() << "/ca.crt\n"
                        << "sslKeyFile = " << ks() << "/naming.pem\n"
                        << "sslKeyPassword = unused\n"
                        << "sslVerifyMode = peer,fail\n"
                        << "serverTransportRule = * ssl\n"
                        << "clientTransportRule = * ssl\n";
  const std::string naming = "10.250.1.1:2809";
  proc::Process omniNames(
      net.in('a', {"/usr/bin/env", "OMNIORB_CONFIG=" + config,
                   "LD_PRELOAD=/usr/lib/x86_64-linux-gnu/libomnisslTP4.so.2 " + proc::binDir() +
                       "/../lib/libtavrin_naming_guard.so",
                   "/usr/bin/omniNames",
                   "-start", "2809", "-logdir", m_dir.path(), "-ORBendPoint", "giop:ssl:" + naming}),
      m_dir.file("naming.out"), m_dir.file("naming.err"));
  auto tool = [&](const std::string& identity, std::vector<std::string> args) {
    args.insert(args.begin(), {flowctl(), "--naming", naming, "--security", ks(), "--identity",
                               identity});
    return proc::run(net.in('c', args), m_dir, std::chrono::seconds(30));
  };
  auto component = [&](char host, const std::string& address, const std::string& tag) {
    return proc::Process(net.in(host, {proc::binDir() + "/TavrinComp", "--naming", naming,
                                       "--endpoint", "giop:ssl:" + address + ":", "--security",
                                       ks(), "--identity", "comp"}),
                         m_dir.file(tag + ".out"), m_dir.file(tag + ".err"));
  };
  auto answers = [&](const std::string& name) {
    return proc::waitUntil([&] { return tool("admin", {"show", name}).code == 0; });
  };
  proc::Process a = component('a', "10.250.1.1", "a");
  ASSERT_TRUE(answers("Tavrin0.rtc")) << a.err() << omniNames.err();
  proc::Process b = component('b', "10.250.1.2", "b");
  ASSERT_TRUE(answers("Tavrin1.rtc")) << b.err();

  // Strangers do not get as far as the names: without TLS, or with a
  // certificate of another authority.
  for (const auto& stranger : std::vector<std::vector<std::string>>{
           {"--naming", naming, "list"},
           {"--naming", naming, "--security", m_dir.file("other"), "--identity", "stranger", "list"}}) {
    std::vector<std::string> argv{flowctl()};
    argv.insert(argv.end(), stranger.begin(), stranger.end());
    EXPECT_EQ(proc::run(net.in('c', argv), m_dir).code, 1) << stranger.size();
  }

  // An identity of the keystore without the connect permission may look
  // names up but not bind one.
  proc::Process spy(net.in('a', {proc::binDir() + "/TavrinComp", "--naming", naming,
                                 "--endpoint", "giop:ssl:10.250.1.1:", "--instance-name", "Spy",
                                 "--security", ks(), "--identity", "reader"}),
                    m_dir.file("spy.out"), m_dir.file("spy.err"));
  EXPECT_TRUE(proc::waitUntil(
      [&] { return spy.err().find("NO_PERMISSION") != std::string::npos; }))
      << spy.err();
  EXPECT_EQ(tool("reader", {"show", "Spy.rtc"}).code, 1);
  EXPECT_EQ(fault::countPrefixed(omniNames.err(), "omniNames: refused 'bind' from identity 'reader'"),
            1u)
      << omniNames.err();
  spy.kill();

  const proc::RunResult link = tool("admin", {"connect", "Tavrin0.rtc:out", "Tavrin1.rtc:in"});
  ASSERT_EQ(link.code, 0) << link.err;
  const proc::RunResult fed = tool("source", {"inject", "Tavrin0.rtc:in", "--count", "50"});
  ASSERT_EQ(fed.code, 0) << fed.err;

  for (proc::Process* p : {&a, &b}) {
    p->signal(SIGTERM);
    EXPECT_EQ(p->exitCode(kEndBound), std::optional<int>(0)) << p->err();
  }
  EXPECT_EQ(proc::countLines(a.out(), kTrace), 50u) << a.err();
  EXPECT_EQ(proc::countLines(b.out(), kTrace), 50u) << b.err();
  EXPECT_EQ(fault::countPrefixed(a.err(), "TavrinComp: error"), 0u) << a.err();
  EXPECT_EQ(fault::countPrefixed(b.err(), "TavrinComp: error"), 0u) << b.err();
}

// Half-finished handshakes hold no thread that a caller needs: beside 200
// connections that send half a ClientHello (opened again as the component
// closes them), a caller with a valid certificate is served at once, not
// after the time-out of the handshakes ahead of it; and each of them is
// given up at the bound (2 s) from its accept.
TEST_F(TlsTest, HalfFinishedHandshakesDoNotHoldUpOtherCallers) {
  const int port = proc::freePort();
  std::string ior;
  proc::Process comp =
      startSecure("comp", "comp", ior, {"--endpoint", "giop:ssl:127.0.0.1:" + std::to_string(port)});
  ASSERT_FALSE(ior.empty()) << comp.err();
  auto call = [&] {
    const auto start = std::chrono::steady_clock::now();
    const proc::RunResult r =
        proc::run({flowctl(), "--security", ks(), "--identity", "admin", "show", ior}, m_dir);
    const auto took = std::chrono::steady_clock::now() - start;
    EXPECT_EQ(r.code, 0) << r.err;
    return std::chrono::duration<double, std::milli>(took).count();
  };
  const double alone = call();

  HalfHandshakes hostile(port, 200);
  ASSERT_EQ(hostile.open(), 200u);
  // Every one of them accepted and part way through its handshake.
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  // Calls for 5 s: through the first time-outs of the half handshakes
  // (2 s) and the connections opened again in their place. Each is the
  // whole command, its start included, as the one made alone; the bound
  // leaves room for a loaded machine or a sanitizer's build, and is still
  // short of the handshakes' time-out.
  const double bound = std::max(1500.0, alone + 1000.0);
  double slowest = 0;
  for (int i = 0; i < 10; ++i) {
    const double took = call();
    slowest = std::max(slowest, took);
    EXPECT_LT(took, bound) << "call " << i;
    std::this_thread::sleep_for(std::chrono::milliseconds(400));
  }
  std::printf("[ figures  ] flowctl show took %.0f ms alone, at most %.0f ms beside 200 half "
              "handshakes (%zu of them closed and opened again meanwhile, the longest after "
              "%ld ms)\n",
              alone, slowest, static_cast<std::size_t>(hostile.reopened()), hostile.longestMs());
  // Every one of the first 200 was given up, none long after the bound.
  EXPECT_GE(hostile.reopened(), 200u);
  EXPECT_LT(hostile.longestMs(), 3500);
  EXPECT_TRUE(comp.running()) << comp.err();
}

}  // namespace
