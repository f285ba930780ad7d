// What a hostile or careless peer can do to a real TavrinComp: where it
// listens, oversized requests, a flood of raw connections that send
// garbage or nothing, and command lines built to break it.

#include <arpa/inet.h>
#include <dirent.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <functional>
#include <random>
#include <set>
#include <sstream>
#include <tuple>

#include "FaultSupport.h"

namespace {

using fault::ComponentTest;
using fault::kTrace;

// A TCP connection to 127.x.y.z:port that the test drives byte by byte.
class RawConnection {
 public:
  RawConnection(const std::string& host, int port) {
    m_fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    inet_pton(AF_INET, host.c_str(), &addr.sin_addr);
    addr.sin_port = htons(static_cast<uint16_t>(port));
    m_connected = ::connect(m_fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
  }
  ~RawConnection() {
    if (m_fd >= 0) close(m_fd);
  }
  RawConnection(const RawConnection&) = delete;
  RawConnection& operator=(const RawConnection&) = delete;

  bool connected() const { return m_connected; }
  void send(const std::string& bytes) {
    if (m_connected) (void)::send(m_fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
  }

 private:
  int m_fd = -1;
  bool m_connected = false;
};

// A GIOP 1.2 message header, little-endian, announcing `size` body bytes.
std::string giopHeader(unsigned char type, std::uint32_t size) {
  std::string h = "GIOP";
  h += '\x01';
  h += '\x02';
  h += '\x01';
  h += static_cast<char>(type);
  for (int i = 0; i < 4; ++i) h += static_cast<char>((size >> (8 * i)) & 0xff);
  return h;
}

// The addresses ("a.b.c.d:port", or "[ipv6]:port") on which process `pid`
// itself listens for TCP: its socket descriptors matched against the
// kernel's table of listening sockets. Unlike a probing connect, another
// process listening on the same port of another address cannot confuse it.
std::vector<std::string> listeningAddresses(pid_t pid) {
  std::set<std::string> inodes;
  const std::string fds = "/proc/" + std::to_string(pid) + "/fd";
  if (DIR* dir = opendir(fds.c_str())) {
    while (const dirent* entry = readdir(dir)) {
      char target[64] = {};
      const std::string link = fds + "/" + entry->d_name;
      const ssize_t n = readlink(link.c_str(), target, sizeof target - 1);
      const std::string text(target, n > 0 ? static_cast<std::size_t>(n) : 0);
      if (text.rfind("socket:[", 0) == 0) inodes.insert(text.substr(8, text.size() - 9));
    }
    closedir(dir);
  }
  std::vector<std::string> out;
  for (const char* table : {"/proc/net/tcp", "/proc/net/tcp6"}) {
    std::istringstream lines(proc::readFile(table));
    std::string line;
    std::getline(lines, line);  // the heading
    while (std::getline(lines, line)) {
      std::istringstream fields(line);
      std::string slot, local, remote, state, queues, timer, retransmits, uid, timeout, inode;
      fields >> slot >> local >> remote >> state >> queues >> timer >> retransmits >> uid >>
          timeout >> inode;
      if (state != "0A" || inodes.count(inode) == 0) continue;  // 0A: listening
      const auto colon = local.find(':');
      const int port = std::stoi(local.substr(colon + 1), nullptr, 16);
      const std::string host = local.substr(0, colon);
      if (host.size() == 8) {
        // One 32-bit word in the host's byte order.
        in_addr addr{};
        addr.s_addr = static_cast<in_addr_t>(std::stoul(host, nullptr, 16));
        out.push_back(std::string(inet_ntoa(addr)) + ":" + std::to_string(port));
      } else {
        out.push_back("[" + host + "]:" + std::to_string(port));
      }
    }
  }
  return out;
}

// "host:port" split.
std::pair<std::string, int> hostPort(const std::string& address) {
  const auto colon = address.rfind(':');
  return {address.substr(0, colon), std::stoi(address.substr(colon + 1))};
}

class SecurityTest : public ComponentTest {
 protected:
  // A component without naming, reached through its IOR file.
  proc::Process startByIor(const std::string& tag, RTC::RTObject_var& rtc,
                           std::vector<std::string> extra = {}) {
    const std::string ior = m_dir.file(tag + ".ior");
    std::vector<std::string> argv{proc::binDir() + "/TavrinComp", "--no-naming", "--ior-file", ior};
    argv.insert(argv.end(), extra.begin(), extra.end());
    proc::Process p(argv, m_dir.file(tag + ".out"), m_dir.file(tag + ".err"));
    if (proc::waitUntil([&] { return !proc::readFile(ior).empty(); })) {
      std::string text = proc::readFile(ior);
      text.erase(text.find_last_not_of('\n') + 1);
      CORBA::Object_var obj = orbtest::orb()->string_to_object(text.c_str());
      rtc = RTC::RTObject::_narrow(obj);
    }
    return p;
  }
};

TEST_F(SecurityTest, ListensOnLoopbackOnlyUnlessAnEndpointIsGiven) {
  struct Case {
    std::vector<std::string> args;
    std::string host;   // the only host its references may name
  };
  const std::vector<Case> cases{
      {{}, "127.0.0.1"},
      {{"--endpoint", "giop:tcp:127.0.0.2:"}, "127.0.0.2"},
  };
  for (const auto& c : cases) {
    RTC::RTObject_var rtc;
    proc::Process comp = startByIor("c" + c.host, rtc, c.args);
    ASSERT_FALSE(CORBA::is_nil(rtc)) << comp.err();
    // The component, its ports and the interfaces a connection publishes.
    std::vector<CORBA::Object_var> refs;
    refs.emplace_back(CORBA::Object::_duplicate(rtc));
    RTC::PortService_var in = conn::findPort(rtc, "in");
    refs.emplace_back(CORBA::Object::_duplicate(in));
    refs.emplace_back(conn::openInPort(in));
    for (const auto& ref : refs) {
      const auto addresses = fault::iiopAddresses(ref);
      ASSERT_FALSE(addresses.empty());
      for (const auto& a : addresses) EXPECT_EQ(hostPort(a).first, c.host) << a;
    }
    // Bound to that one address, not to every address of the host.
    const auto listening = listeningAddresses(comp.pid());
    EXPECT_FALSE(listening.empty());
    for (const auto& a : listening) EXPECT_EQ(hostPort(a).first, c.host) << a;
  }
}

TEST_F(SecurityTest, RequestsAboveTheMessageLimitAreRefusedAndServingGoesOn) {
  RTC::RTObject_var rtc;
  proc::Process comp = startByIor("comp", rtc, {"--max-message-size", "65536"});
  ASSERT_FALSE(CORBA::is_nil(rtc)) << comp.err();
  RTC::InPortAny_var in = conn::openInPort(RTC::PortService_var(conn::findPort(rtc, "in")));
  ASSERT_FALSE(CORBA::is_nil(in));

  struct Case {
    std::size_t bytes;
    bool refused;
  };
  for (const Case& c : {Case{30'000, false}, Case{200'000, true}, Case{5'000'000, true},
                        Case{60'000, false}}) {
    // Not a sample: even when it arrives, it is dropped without a trace.
    CORBA::Any big;
    big <<= std::string(c.bytes, 'x').c_str();
    bool threw = false;
    try {
      in->put(big);
    } catch (const CORBA::SystemException&) {
      threw = true;
    }
    EXPECT_EQ(threw, c.refused) << c.bytes << " bytes";
    ASSERT_TRUE(comp.running()) << comp.err();
    // The next ordinary sample goes through.
    ASSERT_NO_THROW(in->put(conn::sample(1, 2, 3))) << "after " << c.bytes << " bytes";
  }
  comp.signal(SIGTERM);
  ASSERT_EQ(comp.exitCode(), std::optional<int>(0));
  EXPECT_EQ(proc::countLines(comp.out(), kTrace), 4u);
  EXPECT_EQ(comp.err(), "");
}

// More connections than the process may hold files: the ORB cannot take
// them in while they last, and the component is served again once they go.
TEST_F(SecurityTest, ConnectionsBeyondTheFileLimitDoNotTakeTheProcessDown) {
  const char* prlimit = "/usr/bin/prlimit";
  if (access(prlimit, X_OK) != 0) GTEST_SKIP() << "needs prlimit (util-linux)";
  proc::Process comp({prlimit, "--nofile=128", proc::binDir() + "/TavrinComp", "--naming",
                      m_naming.address()},
                     m_dir.file("comp.out"), m_dir.file("comp.err"));
  RTC::RTObject_var rtc = waitForComponent("Tavrin0.rtc");
  ASSERT_FALSE(CORBA::is_nil(rtc)) << comp.err();
  const auto [host, port] = hostPort(fault::iiopAddresses(rtc).at(0));
  {
    std::vector<std::unique_ptr<RawConnection>> flood;
    for (int i = 0; i < 300; ++i) flood.push_back(std::make_unique<RawConnection>(host, port));
    ASSERT_TRUE(proc::waitUntil([&] {
      return std::count_if(flood.begin(), flood.end(),
                           [](const auto& c) { return c->connected(); }) == 300;
    }));
    ASSERT_TRUE(comp.running()) << comp.err();
  }
  const proc::RunResult r =
      proc::run({proc::binDir() + "/fault_peer", "push", "--naming", m_naming.address(), "--to",
                 "Tavrin0.rtc", "--count", "10", "--call-timeout", "3000"},
                m_dir, std::chrono::seconds(30));
  EXPECT_EQ(fault::countPrefixed(r.out, "ok "), 10u) << r.out << r.err;
  comp.signal(SIGTERM);
  EXPECT_EQ(comp.exitCode(), std::optional<int>(0));
  EXPECT_EQ(proc::countLines(comp.out(), kTrace), 10u);
}

// A port named twice in a profile used to pass the connection on to itself
// without end, until the stack ran out: one connect took the process down.
TEST_F(SecurityTest, AProfileNamingAPortTwiceIsRefused) {
  RTC::RTObject_var rtc;
  proc::Process comp = startByIor("comp", rtc);
  ASSERT_FALSE(CORBA::is_nil(rtc)) << comp.err();
  RTC::PortService_var in = conn::findPort(rtc, "in");
  RTC::PortService_var out = conn::findPort(rtc, "out");
  const std::vector<std::vector<RTC::PortService_ptr>> lists{
      {in.in(), in.in()}, {out.in(), out.in()}, {out.in(), in.in(), out.in()},
      {in.in(), out.in(), out.in()}};
  for (const auto& ports : lists) {
    RTC::ConnectorProfile prof = conn::profile(ports, {{"dataport.dataflow_type", "Pull"}});
    RTC::ReturnCode_t rc = RTC::RTC_OK;
    ASSERT_NO_THROW(rc = ports[0]->connect(prof)) << ports.size() << " ports";
    EXPECT_EQ(rc, RTC::BAD_PARAMETER);
    EXPECT_NE(NVUtil::toString(prof.properties, "connector.error").find("more than once"),
              std::string::npos);
    ASSERT_TRUE(comp.running());
    EXPECT_EQ(RTC::ConnectorProfileList_var(in->get_connector_profiles())->length(), 0u);
    EXPECT_EQ(RTC::ConnectorProfileList_var(out->get_connector_profiles())->length(), 0u);
  }
  RTC::InPortAny_var put = conn::openInPort(in);
  ASSERT_NO_THROW(put->put(conn::sample(1, 2, 3)));
}

class FloodTest : public SecurityTest {
 protected:
  void SetUp() override {
    SecurityTest::SetUp();
    // Idle pool threads leave after a second instead of ten, so that the
    // test sees the thread count come back without a long wait.
    m_comp = startComponent("comp", m_rtc, {"-ORBidleThreadTimeout", "1"});
    ASSERT_FALSE(CORBA::is_nil(m_rtc)) << m_comp.err();
    std::tie(m_host, m_port) = hostPort(fault::iiopAddresses(m_rtc).at(0));
    m_before = fault::usageOf(m_comp.pid());
  }

  // `n` raw connections, each sent what `kind` gives for its index.
  void open(int n, const std::function<std::string(int)>& kind) {
    for (int i = 0; i < n; ++i) {
      m_flood.push_back(std::make_unique<RawConnection>(m_host, m_port));
      ASSERT_TRUE(m_flood.back()->connected()) << "connection " << i;
      m_flood.back()->send(kind(i));
    }
  }

  // A new client process that pushes `n` samples: how many were accepted.
  std::size_t pushFromNewClient(int n) {
    const proc::RunResult r =
        proc::run({proc::binDir() + "/fault_peer", "push", "--naming", m_naming.address(), "--to",
                   "Tavrin0.rtc", "--count", std::to_string(n), "--call-timeout", "3000"},
                  m_dir, std::chrono::seconds(30));
    m_pushed += fault::countPrefixed(r.out, "ok ");
    return fault::countPrefixed(r.out, "ok ");
  }

  // Closes the flood; true once the thread count is back where it started.
  bool closeAndSettle(fault::Usage& during) {
    during = fault::usageOf(m_comp.pid());
    m_flood.clear();
    return proc::waitUntil(
        [&] { return fault::usageOf(m_comp.pid()).threads <= m_before.threads; });
  }

  void TearDown() override {
    if (m_comp.started()) {
      m_comp.signal(SIGTERM);
      EXPECT_EQ(m_comp.exitCode(), std::optional<int>(0)) << m_comp.err();
      EXPECT_EQ(proc::countLines(m_comp.out(), kTrace), m_pushed);
      EXPECT_EQ(m_comp.err(), "") << "a peer made the component write on standard error";
    }
    SecurityTest::TearDown();
  }

  RTC::RTObject_var m_rtc;
  proc::Process m_comp;
  std::string m_host;
  int m_port = 0;
  fault::Usage m_before;
  std::vector<std::unique_ptr<RawConnection>> m_flood;
  std::size_t m_pushed = 0;
};

std::string noise(std::mt19937& random) {
  std::string bytes(64 + random() % 512, '\0');
  for (auto& ch : bytes) ch = static_cast<char>(random());
  return bytes;
}

TEST_F(FloodTest, IdleAndGarbageConnectionsLeaveClientsServed) {
  std::mt19937 random(7);
  // A GIOP header of a message type that does not exist.
  const std::string bogus = giopHeader(0x55, 16) + std::string(16, '\0');
  open(500, [&](int i) {
    switch (i % 3) {
      case 0: return std::string();  // connects and says nothing
      case 1: return noise(random);
      default: return bogus;
    }
  });
  // With all of them still open, a new client is served as usual.
  EXPECT_EQ(pushFromNewClient(20), 20u);
  ASSERT_TRUE(m_comp.running()) << m_comp.err();
  fault::Usage during;
  EXPECT_TRUE(closeAndSettle(during));
  std::printf("[ figures  ] 500 idle/garbage connections: threads %ld before, %ld during; "
              "RSS %ld, %ld KiB\n",
              m_before.threads, during.threads, m_before.rssKiB, during.rssKiB);
  // Each of the first 32 connections gets a thread, the rest share a pool
  // of at most 32 (--max-threads).
  EXPECT_LE(during.threads, m_before.threads + 2 * 32);
  EXPECT_EQ(pushFromNewClient(5), 5u);
}

TEST_F(FloodTest, ConnectionsStalledInsideAMessageEndWhenThePeerGoes) {
  // Each holds an ORB thread waiting for the rest of its message, which
  // never comes; the ORB has no read time-out of its own.
  // A request cut off, a header announcing 2 GiB, half a header.
  open(201, [](int i) {
    switch (i % 3) {
      case 0: return giopHeader(0, 1000) + std::string(100, '\0');
      case 1: return giopHeader(0, 0x7ffffff0u);
      default: return std::string("GIO");
    }
  });
  fault::Usage during;
  ASSERT_TRUE(m_comp.running());
  EXPECT_TRUE(closeAndSettle(during));
  EXPECT_LE(during.threads, m_before.threads + 2 * 32);
  std::printf("[ figures  ] 201 stalled connections: threads %ld before, %ld during\n",
              m_before.threads, during.threads);
  EXPECT_EQ(pushFromNewClient(20), 20u);
}

// Runs the processes it starts in an empty directory of its own, which is
// expected to stay empty.
class InEmptyDirectory {
 public:
  InEmptyDirectory() {
    char* previous = getcwd(nullptr, 0);
    m_previous = previous != nullptr ? previous : "/";
    std::free(previous);
    m_ok = chdir(m_dir.path().c_str()) == 0;
  }
  ~InEmptyDirectory() { (void)chdir(m_previous.c_str()); }
  bool ok() const { return m_ok; }
  // What the directory holds, by name.
  std::vector<std::string> contents() const {
    std::vector<std::string> names;
    std::unique_ptr<DIR, int (*)(DIR*)> d(opendir(m_dir.path().c_str()), closedir);
    while (dirent* e = d ? readdir(d.get()) : nullptr) {
      const std::string name = e->d_name;
      if (name != "." && name != "..") names.push_back(name);
    }
    return names;
  }

 private:
  proc::TempDir m_dir;
  std::string m_previous;
  bool m_ok = false;
};

::testing::AssertionResult noCrashReport(const std::string& err) {
  for (const char* sign : {"terminate called", "what():", "Aborted", "Segmentation", "#0 ",
                           "#1 ", "stack", "core dumped"})
    if (err.find(sign) != std::string::npos)
      return ::testing::AssertionFailure() << "\"" << sign << "\" in: " << err;
  return ::testing::AssertionSuccess();
}

TEST_F(SecurityTest, HostileCommandLinesGetOneLineAndTouchNothing) {
  struct Case {
    std::vector<std::string> args;
    std::string mention;  // what the error line must name
  };
  const std::vector<Case> cases{
      {{"--naming", "$(touch pwned)"}, "--naming"},
      {{"--naming", "127.0.0.1:2809;touch pwned"}, "--naming"},
      {{"--naming", "`touch pwned`:1"}, "--naming"},
      {{"--naming", std::string(100'000, 'a') + ":0"}, "--naming"},
      {{"--naming", "\xff\xfe\x01:2809:"}, "--naming"},
      {{"--exec-rate", "nan"}, "--exec-rate"},
      {{"--exec-rate", "1e400"}, "--exec-rate"},
      {{"--exec-rate", "%s%s%s%n"}, "--exec-rate"},
      // Values the ORB would wrap round to something else (2^32 ms is no
      // time-out at all) or that overflow the clock.
      {{"--call-timeout", "4294967296"}, "--call-timeout"},
      {{"--call-timeout", "99999999999999999999"}, "--call-timeout"},
      {{"--max-message-size", "99999999999999"}, "--max-message-size"},
      {{"--max-threads", "4294967297"}, "--max-threads"},
      {{"--naming-check", "9223372036854775807"}, "--naming-check"},
      {{"--endpoint", "giop:tcp:127.0.0.1:99999"}, "giop:tcp:127.0.0.1:99999"},
      {{"--endpoint", "$(touch pwned)"}, "$(touch pwned)"},
      {{"-ORBgiopMaxMsgSize", "abc"}, "giopMaxMsgSize"},
      {{"-ORBnoSuchOption", "1"}, "-ORBnoSuchOption"},
      {{"--ior-file"}, "--ior-file"},
      {{"--%n%n%n%n"}, "%n%n%n%n"},
  };
  InEmptyDirectory here;
  ASSERT_TRUE(here.ok());
  for (const auto& c : cases) {
    std::vector<std::string> argv{proc::binDir() + "/TavrinComp", "--no-naming"};
    argv.insert(argv.end(), c.args.begin(), c.args.end());
    const proc::RunResult r = proc::run(argv, m_dir);
    const std::string what = c.args[0] + (c.args.size() > 1 ? " " + c.args[1].substr(0, 40) : "");
    EXPECT_EQ(r.code, 2) << what << "\n" << r.err;
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << what << "\n" << r.err;
    EXPECT_NE(r.err.find(c.mention), std::string::npos) << what << "\n" << r.err;
    EXPECT_TRUE(noCrashReport(r.err)) << what;
    EXPECT_EQ(r.out, "") << what;
  }
  EXPECT_EQ(here.contents(), std::vector<std::string>{});
}

TEST_F(SecurityTest, FlowctlGivesOneLineForHostileInputAndTouchesNothing) {
  const std::string flowctl = proc::binDir() + "/flowctl";
  if (access(flowctl.c_str(), X_OK) != 0) GTEST_SKIP() << "flowctl is not built";
  // Nothing answers here, so a command that gets past its checks fails to
  // reach the naming service (status 1) instead of doing anything.
  const std::string nowhere = "127.0.0.1:" + std::to_string(proc::freePort());
  const std::vector<std::vector<std::string>> cases{
      {"bogus"},
      {"list", "--format", "$(touch pwned)"},
      {"show", "$(touch pwned)"},
      {"show", "`touch pwned`.rtc:in"},
      {"show", "IOR:not-hex"},
      {"show", "corbaloc::127.0.0.1:1/x;touch pwned"},
      {"show", std::string(100'000, 'a')},
      {"show", "\xff\xfe.rtc"},
      {"connect", "Tavrin0.rtc:in", "--property", "no-equals-sign"},
      {"connect", "Tavrin0.rtc:in", "--rate", "nan"},
      {"connect", "Tavrin0.rtc:in", "--flow", "sideways"},
      {"inject", "Tavrin0.rtc:in", "--count", "-1"},
      {"inject", "Tavrin0.rtc:in", "%s%s%n"},
      {"inject", "Tavrin0.rtc:in", "99999999999999999999"},
      {"inject", "Tavrin0.rtc:in", "--from", "/no/such/file"},
      {"echo", "Tavrin0.rtc:out", "--format", "xml"},
      {"hz", "Tavrin0.rtc:out", "--count", "0"},
      {"exit"},
  };
  InEmptyDirectory here;
  ASSERT_TRUE(here.ok());
  for (const auto& c : cases) {
    std::vector<std::string> argv{flowctl, "--naming", nowhere, "--timeout", "300"};
    argv.insert(argv.end(), c.begin(), c.end());
    const proc::RunResult r = proc::run(argv, m_dir);
    std::string what;
    for (const auto& a : c) what += " " + a.substr(0, 40);
    EXPECT_TRUE(r.code == 1 || r.code == 2) << what << " gave " << r.code << "\n" << r.err;
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << what << "\n" << r.err;
    EXPECT_EQ(r.err.rfind("flowctl: ", 0), 0u) << what << "\n" << r.err;
    EXPECT_TRUE(noCrashReport(r.err)) << what;
    EXPECT_EQ(r.out, "") << what;
  }
  EXPECT_EQ(here.contents(), std::vector<std::string>{});
}

TEST_F(SecurityTest, AnIorFileThatCannotBeWrittenIsReportedAndServingGoesOn) {
  InEmptyDirectory here;
  ASSERT_TRUE(here.ok());
  for (const std::string& path : {m_dir.file("no/such/dir/x.ior"), m_dir.path()}) {
    proc::Process comp({proc::binDir() + "/TavrinComp", "--naming", m_naming.address(),
                        "--ior-file", path},
                       m_dir.file("comp.out"), m_dir.file("comp.err"));
    RTC::RTObject_var rtc = waitForComponent("Tavrin0.rtc");
    ASSERT_FALSE(CORBA::is_nil(rtc)) << comp.err();
    EXPECT_TRUE(proc::waitUntil([&] { return comp.err().find('\n') != std::string::npos; }));
    const std::string err = comp.err();
    EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;
    EXPECT_NE(err.find(path), std::string::npos) << err;
    EXPECT_TRUE(noCrashReport(err));
    comp.signal(SIGTERM);
    EXPECT_EQ(comp.exitCode(), std::optional<int>(0));
  }
  EXPECT_EQ(here.contents(), std::vector<std::string>{});
}

// Our programs call no shell and start no other program: none of them, nor
// any library or module of ours they load, imports a function that could.
TEST_F(SecurityTest, NoProgramOfOursCanRunAShell) {
  const std::vector<std::string> forbidden{"system", "popen", "execl", "execle", "execlp",
                                           "execv", "execve", "execvp", "execvpe", "fork",
                                           "vfork", "posix_spawn", "posix_spawnp", "wordexp"};
  std::vector<std::string> files{proc::binDir() + "/TavrinComp"};
  for (const char* optional :
       {"/flowctl", "/tavrin-host", "/../lib/libtavrin_middleware.so", "/../lib/libtavrin_dataport.so",
        "/../lib/libtavrin_idl.so", "/../lib/tavrin/libTavrin.so"})
    if (access((proc::binDir() + optional).c_str(), R_OK) == 0)
      files.push_back(proc::binDir() + optional);
  std::string all;
  for (const auto& file : files) {
    const proc::RunResult r = proc::run({"/usr/bin/nm", "-D", "--undefined-only", file}, m_dir);
    ASSERT_EQ(r.code, 0) << r.err;
    all += r.out;
    std::istringstream in(r.out);
    std::string line;
    while (std::getline(in, line)) {
      std::string symbol = line.substr(line.find_last_of(' ') + 1);
      symbol = symbol.substr(0, symbol.find('@'));
      // flowctl starts programs by their path with an argument vector
      // (Graphviz's dot for graph, the processes of a system for up); it
      // still runs no shell.
      const bool spawnsByPath = symbol == "posix_spawn" || symbol == "posix_spawnp";
      if (spawnsByPath && file == proc::binDir() + "/flowctl") continue;
      EXPECT_EQ(std::count(forbidden.begin(), forbidden.end(), symbol), 0)
          << file << " imports " << symbol;
    }
  }
  ASSERT_NE(all.find("ORB_init"), std::string::npos) << "nm listed nothing useful";
}

}  // namespace
