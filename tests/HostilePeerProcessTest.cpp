// Hostile peers that speak GIOP over raw sockets to a real TavrinComp:
// messages that stop half way, Anys nested without end and malformed
// TypeCodes. Each is handled inside the ORB, before any code of ours runs;
// the process must stay up and keep serving well-behaved peers.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <memory>
#include <sstream>
#include <thread>
#include <tuple>

#include "ConnectSupport.h"
#include "FaultSupport.h"

namespace {

using fault::ComponentTest;
using fault::kTrace;

// GIOP 1.2, little-endian unless told otherwise, built byte by byte.
class Cdr {
 public:
  explicit Cdr(bool little = true) : m_little(little) {}
  void align(std::size_t n) {
    while (m_bytes.size() % n) m_bytes += '\0';
  }
  void octet(unsigned char v) { m_bytes += static_cast<char>(v); }
  void ulong(std::uint32_t v) {
    align(4);
    for (int i = 0; i < 4; ++i)
      m_bytes += static_cast<char>((v >> (8 * (m_little ? i : 3 - i))) & 0xff);
  }
  void octets(const std::string& v) {
    ulong(static_cast<std::uint32_t>(v.size()));
    m_bytes += v;
  }
  void string(const std::string& v) {
    ulong(static_cast<std::uint32_t>(v.size() + 1));
    m_bytes += v;
    m_bytes += '\0';
  }
  void raw(const std::string& v) { m_bytes += v; }
  const std::string& bytes() const { return m_bytes; }

 private:
  bool m_little;
  std::string m_bytes;
};

// Reads CDR of either byte order from a string.
class CdrIn {
 public:
  // An encapsulation: its first octet gives the byte order.
  explicit CdrIn(std::string b) : m_b(std::move(b)) {
    if (!m_b.empty()) m_little = m_b[0] != 0;
  }
  // A whole GIOP message, read from `start`; alignment counts from the
  // start of the message.
  CdrIn(std::string b, bool little, std::size_t start)
      : m_b(std::move(b)), m_at(start), m_little(little) {}
  std::uint32_t ulong() {
    m_at = (m_at + 3) & ~std::size_t{3};
    if (m_at + 4 > m_b.size()) return 0;
    std::uint32_t v = 0;
    for (int i = 0; i < 4; ++i) {
      const auto byte = static_cast<unsigned char>(m_b[m_at + (m_little ? i : 3 - i)]);
      v |= static_cast<std::uint32_t>(byte) << (8 * i);
    }
    m_at += 4;
    return v;
  }
  std::string octets() {
    const std::uint32_t n = ulong();
    if (m_at + n > m_b.size()) return {};
    std::string v = m_b.substr(m_at, n);
    m_at += n;
    return v;
  }
  void skip(std::size_t n) { m_at += n; }
  void skipUShort() { m_at = ((m_at + 1) & ~std::size_t{1}) + 2; }

 private:
  std::string m_b;
  std::size_t m_at = 1;  // after the byte-order octet
  bool m_little = true;
};

// The object key in the first IIOP profile of `obj`'s IOR.
std::string objectKey(CORBA::Object_ptr obj) {
  CORBA::String_var ior = orbtest::orb()->object_to_string(obj);
  const std::string hex(static_cast<const char*>(ior) + 4);
  std::string bin;
  for (std::size_t i = 0; i + 1 < hex.size(); i += 2)
    bin += static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16));
  CdrIn in(bin);
  (void)in.octets();  // type id
  const std::uint32_t profiles = in.ulong();
  for (std::uint32_t p = 0; p < profiles; ++p) {
    const std::uint32_t tag = in.ulong();
    const std::string body = in.octets();
    if (tag != 0) continue;
    CdrIn profile(body);
    profile.skip(2);            // version
    (void)profile.octets();     // host
    profile.skipUShort();       // port
    return profile.octets();
  }
  return {};
}

// `more`: more fragments of the same message follow.
std::string giopMessage(unsigned char type, const std::string& body, bool more = false,
                        bool little = true) {
  Cdr h(little);
  h.raw("GIOP");
  h.octet(1);
  h.octet(2);
  h.octet((more ? 2 : 0) | (little ? 1 : 0));  // the fragment flag, and the byte order
  h.octet(type);
  h.ulong(static_cast<std::uint32_t>(body.size()));
  return h.bytes() + body;
}

// A GIOP 1.2 request of `operation` on `key`, whose arguments are `args`
// (CDR that starts at an 8-aligned offset of the body).
std::string request(std::uint32_t id, const std::string& key, const std::string& operation,
                    const std::string& args, bool little = true) {
  // Alignment counts from the start of the message: the body comes after
  // the 12 octets of the header.
  Cdr b(little);
  b.raw(std::string(12, '\0'));
  b.ulong(id);
  b.octet(3);  // response expected
  b.octet(0);
  b.octet(0);
  b.octet(0);
  b.octet(0);  // target by object key
  b.octet(0);
  b.octets(key);
  b.string(operation);
  b.ulong(0);  // no service contexts
  b.align(8);
  b.raw(args);
  return giopMessage(0, b.bytes().substr(12), false, little);
}

// A whole GIOP 1.2 request (as request() makes it) sent as a request and
// fragments of 8 KiB each. The data of a fragment starts 8-aligned, so the
// request's part ends where the whole message's data was 8-aligned too.
std::string inFragments(const std::string& whole) {
  const std::string body = whole.substr(12);
  const std::string id = body.substr(0, 4);
  constexpr std::size_t kFirst = 8192 - 12;  // the request's header and data
  constexpr std::size_t kRest = 8192 - 16;   // after a fragment's header and id
  std::string out = giopMessage(0, body.substr(0, kFirst), true);
  for (std::size_t at = kFirst; at < body.size(); at += kRest) {
    const std::string part = body.substr(at, kRest);
    out += giopMessage(7, id + part, at + part.size() < body.size());
  }
  return out;
}

// An Any nested `depth` deep around a long: depth 1 is an Any holding a long.
std::string nestedAny(int depth) {
  Cdr a;
  for (int i = 1; i < depth; ++i) a.ulong(11);  // tk_any
  a.ulong(3);                                   // tk_long
  a.ulong(42);
  return a.bytes();
}

// An Any holding a sequence of `count` strings of `length` characters:
// read by the ORB item by item, so that a message of them larger than its
// receive buffer is taken in one buffer-sized piece after another.
std::string stringSequenceAny(std::uint32_t count, std::uint32_t length) {
  Cdr a;
  a.ulong(19);  // tk_sequence
  Cdr tc;
  tc.octet(1);  // little-endian
  tc.ulong(18);  // of tk_string
  tc.ulong(0);   // unbounded
  tc.ulong(0);   // unbounded sequence
  a.octets(tc.bytes());
  a.ulong(count);
  for (std::uint32_t i = 0; i < count; ++i) a.string(std::string(length, 'x'));
  return a.bytes();
}

// The largest resident set that process `pid` has had (VmHWM), in KiB.
long peakResidentKiB(pid_t pid) {
  std::istringstream in(proc::readFile("/proc/" + std::to_string(pid) + "/status"));
  std::string key;
  long kib = -1;
  while (in >> key) {
    if (key == "VmHWM:") in >> kib;
    else in.ignore(1 << 12, '\n');
  }
  return kib;
}

// A TCP connection that the test drives byte by byte.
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

  enum class Seen { kNothing, kClosed, kData };
  // Waits up to `wait` for the peer to send something or to close the
  // connection, without taking what it sent.
  Seen waitFor(std::chrono::milliseconds wait) {
    pollfd p{m_fd, POLLIN, 0};
    if (poll(&p, 1, static_cast<int>(wait.count())) <= 0) return Seen::kNothing;
    char byte;
    const ssize_t n = ::recv(m_fd, &byte, 1, MSG_PEEK | MSG_DONTWAIT);
    return n > 0 ? Seen::kData : Seen::kClosed;
  }

  void send(const std::string& bytes) {
    std::size_t done = 0;
    while (m_connected && done < bytes.size()) {
      const ssize_t n = ::send(m_fd, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
      if (n <= 0) break;
      done += static_cast<std::size_t>(n);
    }
  }

  // The reply's status and, for an exception, its repository id; status
  // -1 if none came within `wait`.
  std::pair<int, std::string> reply(std::chrono::milliseconds wait) {
    std::string in;
    const auto until = std::chrono::steady_clock::now() + wait;
    while (true) {
      if (in.size() >= 12) {
        std::uint32_t size = 0;
        for (int i = 0; i < 4; ++i)
          size |= static_cast<std::uint32_t>(static_cast<unsigned char>(in[8 + i])) << (8 * i);
        if (in.size() >= 12 + size) break;
      }
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
          until - std::chrono::steady_clock::now());
      if (left.count() <= 0) return {-1, ""};
      pollfd p{m_fd, POLLIN, 0};
      if (poll(&p, 1, static_cast<int>(left.count())) <= 0) return {-1, ""};
      char buf[65536];
      const ssize_t n = ::recv(m_fd, buf, sizeof buf, 0);
      if (n <= 0) return {-1, ""};
      in.append(buf, static_cast<std::size_t>(n));
    }
    // The body starts with the request id and the reply status; an
    // exception's repository id follows the (empty) service contexts.
    CdrIn body(in, (in[6] & 1) != 0, 12);
    (void)body.ulong();
    const int status = static_cast<int>(body.ulong());
    std::string id;
    if (status == 2) {
      (void)body.ulong();  // service contexts
      id = body.octets();  // GIOP 1.2: the body is aligned to 8, strings to 4
    }
    return {status, id};
  }

 private:
  int m_fd = -1;
  bool m_connected = false;
};

std::pair<std::string, int> hostPort(const std::string& address) {
  const auto colon = address.rfind(':');
  return {address.substr(0, colon), std::stoi(address.substr(colon + 1))};
}

std::string readBinary(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
}

class HostilePeerTest : public ComponentTest {
 protected:
  void SetUp() override {
    ComponentTest::SetUp();
    // The process allocates through jemalloc, told here to fill every
    // allocation with 0xa5 and every freed block with 0x5a: a use after
    // free reads junk instead of the old contents, and memory that is
    // allocated is touched at once, so that it counts in the resident set
    // even if nothing else would write to it.
    setenv("MALLOC_CONF", "junk:true", 1);
    m_comp = startComponent("comp", m_rtc, {"-ORBidleThreadTimeout", "1"});
    unsetenv("MALLOC_CONF");
    ASSERT_FALSE(CORBA::is_nil(m_rtc)) << m_comp.err();
    // jemalloc names an option that it does not know on standard error.
    ASSERT_EQ(m_comp.err().find("<jemalloc>"), std::string::npos) << m_comp.err();
    std::tie(m_host, m_port) = hostPort(fault::iiopAddresses(m_rtc).at(0));
    RTC::PortService_var in = conn::findPort(m_rtc, "in");
    m_inPort = conn::openInPort(in);
    ASSERT_FALSE(CORBA::is_nil(m_inPort));
    m_key = objectKey(m_inPort);
    ASSERT_FALSE(m_key.empty());
    m_before = fault::usageOf(m_comp.pid());
    m_peakBefore = peakResidentKiB(m_comp.pid());
  }

  void TearDown() override {
    if (m_comp.started()) {
      m_comp.signal(SIGTERM);
      EXPECT_EQ(m_comp.exitCode(), std::optional<int>(0)) << m_comp.err();
      EXPECT_GE(proc::countLines(m_comp.out(), kTrace), m_accepted);
    }
    ComponentTest::TearDown();
  }

  void putKnownInputs(const std::vector<std::string>& names, const char* exception = "MARSHAL");

  // Sends one `put` with `arg` as its Any on a connection of its own.
  std::pair<int, std::string> put(const std::string& arg, bool little = true) {
    RawConnection c(m_host, m_port);
    EXPECT_TRUE(c.connected());
    c.send(request(1, m_key, "put", arg, little));
    return c.reply(std::chrono::seconds(20));
  }

  RTC::RTObject_var m_rtc;
  RTC::InPortAny_var m_inPort;
  proc::Process m_comp;
  std::string m_host;
  int m_port = 0;
  std::string m_key;
  fault::Usage m_before;
  long m_peakBefore = -1;
  std::size_t m_accepted = 0;
};

TEST_F(HostilePeerTest, AnysNestedBeyondTheBoundAreRefusedAndServingGoesOn) {
  struct Case {
    int depth;
    bool refused;
  };
  const Case cases[] = {{1, false}, {8, false}, {16, false}, {17, true}, {40, true}, {100000, true}};
  for (const Case& c : cases) {
    const auto r = put(nestedAny(c.depth));
    ASSERT_NE(r.first, -1) << "no reply at depth " << c.depth;
    const bool marshal = r.first == 2 && r.second.find("MARSHAL") != std::string::npos;
    EXPECT_EQ(marshal, c.refused) << "depth " << c.depth << ": status " << r.first << " "
                                  << r.second;
    ASSERT_TRUE(m_comp.running()) << "depth " << c.depth;
  }
  m_inPort->put(conn::sample(1, 0, 1));
  ++m_accepted;
}

// Sends each input of tests/fuzz/known (an Any as an encapsulation) as the
// argument of `put`, twenty times: each gets an exception back, and the
// process stays up within bounded memory. The bound is on the largest
// resident set the process has had, after each input: with the junk
// filling of SetUp, a buffer that the ORB allocates for what an input
// announces is written in full, and counts even if it is freed at once.
void HostilePeerTest::putKnownInputs(const std::vector<std::string>& names, const char* exception) {
  std::string dir = __FILE__;
  dir = dir.substr(0, dir.rfind('/')) + "/fuzz/known/";
  for (const std::string& name : names) {
    const std::string bytes = readBinary(dir + name);
    ASSERT_GT(bytes.size(), 4u) << name;
    ASSERT_EQ(bytes[0], '\1') << name << " is not little-endian";
    for (int round = 0; round < 20; ++round) {
      const auto r = put(bytes.substr(4));
      ASSERT_NE(r.first, -1) << name;
      EXPECT_EQ(r.first, 2) << name;
      EXPECT_NE(r.second.find(exception), std::string::npos) << name << ": " << r.second;
      ASSERT_TRUE(m_comp.running()) << name;
      ASSERT_LT(peakResidentKiB(m_comp.pid()), m_peakBefore + 64 * 1024)
          << name << ": the process allocated what the input announced";
    }
    const fault::Usage after = fault::usageOf(m_comp.pid());
    EXPECT_LT(after.rssKiB, m_before.rssKiB + 64 * 1024) << name;
  }
  m_inPort->put(conn::sample(1, 0, 1));
  ++m_accepted;
}

TEST_F(HostilePeerTest, ATypeCodeAnnouncingMoreThanTheMessageHoldsIsRefused) {
  putKnownInputs({"omniorb-typecode-4gib-encapsulation"});
}

// The nested struct announces more members than its encapsulation holds;
// the ORB's clean-up of the half-read TypeCode used to crash the process.
TEST_F(HostilePeerTest, ACutShortStructTypeCodeIsRefused) {
  putKnownInputs({"omniorb-struct-typecode-cleanup"});
}

// A union whose default member lies past its members: the ORB reads the
// TypeCode, and using it raises a user exception inside the request, which
// the ORB answers as an unknown failure; the process goes on.
TEST_F(HostilePeerTest, AUnionTypeCodeWithADefaultPastItsMembersIsAnsweredWithAnError) {
  putKnownInputs({"omniorb-union-default-past-members"}, "UNKNOWN");
}

// Lengths that cost the peer nothing: elements of no wire size (null,
// here) in a sequence or an array of a huge declared length. A request in
// the byte order opposite to the process's has its Any copied by the ORB
// value by value along the TypeCode, which looped over every announced
// element for minutes; now each length is checked against what the rest
// of the message holds, and the call is refused at once.
TEST_F(HostilePeerTest, HugeCountsOfElementsOfNoSizeAreRefusedAtOnce) {
  // big-endian Anys: arrays of 65536 arrays of 65536 nulls, and of 2^32-1
  std::string nested;
  {
    Cdr a(false);
    a.ulong(20);  // tk_array
    Cdr outer(false);
    outer.octet(0);
    outer.ulong(20);  // of tk_array
    Cdr inner(false);
    inner.octet(0);
    inner.ulong(0);  // of tk_null
    inner.ulong(65536);
    outer.octets(inner.bytes());
    outer.ulong(65536);
    a.octets(outer.bytes());
    nested = a.bytes();
  }
  std::string flat;
  {
    Cdr a(false);
    a.ulong(20);  // tk_array
    Cdr tc(false);
    tc.octet(0);
    tc.ulong(0);  // of tk_null
    tc.ulong(0xffffffffu);
    a.octets(tc.bytes());
    flat = a.bytes();
  }
  // found by fuzz_inport_put: a sequence of arrays of 1.7e9 nulls; the
  // encapsulation's first four octets (byte order and padding) stay out
  std::string dir = __FILE__;
  dir = dir.substr(0, dir.rfind('/')) + "/fuzz/corpus/fuzz_inport_put/";
  const std::string found = readBinary(dir + "sequence_of_huge_null_arrays");
  ASSERT_GT(found.size(), 4u);
  ASSERT_EQ(found[0], '\0') << "the input is not big-endian";
  struct Case {
    const char* what;
    std::string any;
  };
  const Case cases[] = {{"65536 x 65536 nulls", nested},
                        {"2^32-1 nulls", flat},
                        {"the fuzzer's sequence of arrays of nulls", found.substr(4)}};
  for (const Case& c : cases) {
    const auto start = std::chrono::steady_clock::now();
    const auto r = put(c.any, false);
    const auto took = std::chrono::steady_clock::now() - start;
    std::printf("[ figures  ] %s: status %d %s after %.1f ms\n", c.what, r.first,
                r.second.c_str(), std::chrono::duration<double, std::milli>(took).count());
    ASSERT_NE(r.first, -1) << c.what << ": no reply";
    EXPECT_EQ(r.first, 2) << c.what;
    EXPECT_NE(r.second.find("MARSHAL"), std::string::npos) << c.what << ": " << r.second;
    // A bound for a loaded machine; the loop took minutes.
    EXPECT_LT(took, std::chrono::seconds(3)) << c.what;
    ASSERT_TRUE(m_comp.running()) << c.what;
  }
  m_inPort->put(conn::sample(1, 0, 1));
  ++m_accepted;
}

TEST_F(HostilePeerTest, HalfSentMessagesHoldNoThreadFromWellBehavedPeers) {
  // Half a header, and a header whose body stops after a few bytes.
  std::vector<std::unique_ptr<RawConnection>> stalled;
  for (int i = 0; i < 200; ++i) {
    stalled.push_back(std::make_unique<RawConnection>(m_host, m_port));
    ASSERT_TRUE(stalled.back()->connected()) << i;
    const std::string whole = request(7, m_key, "put", nestedAny(1));
    stalled.back()->send(i % 2 ? whole.substr(0, 6) : whole.substr(0, whole.size() - 3));
  }
  // An idle connection that has sent nothing yet is still served later.
  RawConnection idle(m_host, m_port);
  ASSERT_TRUE(idle.connected());

  const auto start = std::chrono::steady_clock::now();
  m_inPort->put(conn::sample(1, 0, 1));
  const auto took = std::chrono::steady_clock::now() - start;
  ++m_accepted;

  // A stream alongside: every sample arrives.
  const int n = 500;
  const proc::RunResult r =
      proc::run({proc::binDir() + "/fault_peer", "push", "--naming", m_naming.address(), "--to",
                 "Tavrin0.rtc", "--count", std::to_string(n), "--call-timeout", "3000"},
                m_dir, std::chrono::seconds(60));
  EXPECT_EQ(fault::countPrefixed(r.out, "ok "), static_cast<std::size_t>(n)) << r.err;
  m_accepted += fault::countPrefixed(r.out, "ok ");

  std::this_thread::sleep_for(std::chrono::seconds(3));
  idle.send(request(9, m_key, "put", nestedAny(1)));
  const auto late = idle.reply(std::chrono::seconds(20));
  EXPECT_NE(late.first, -1) << "an idle connection was cut";
  const fault::Usage during = fault::usageOf(m_comp.pid());
  std::printf("[ figures  ] 200 half-sent messages: a call took %.1f ms; threads %ld before, "
              "%ld during\n",
              std::chrono::duration<double, std::milli>(took).count(), m_before.threads,
              during.threads);
  // Served at once, not once the stalled peers are given up (2 s); the
  // bound leaves room for a loaded machine.
  EXPECT_LT(took, std::chrono::milliseconds(1500));
  ASSERT_TRUE(m_comp.running());

  // The ORB gives every stalled peer up once its message is overdue; the
  // threads that read from them go back to the ORB and end once idle, the
  // first connections' own ones too.
  fault::Usage after = during;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (after.threads > m_before.threads + 2 && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    after = fault::usageOf(m_comp.pid());
  }
  EXPECT_LE(after.threads, m_before.threads + 2);
}

// A message that arrives in pieces, each well within the in-message bound
// of the one before, is still given up at the bound (2 s) from its first
// byte: a small one a byte at a time, and one larger than the ORB's
// receive buffer (8 KiB) in buffer-sized pieces, which the ORB reads one
// after another; and so is one that stops. Both on a connection with a
// thread of its own and on one that the pool serves, where the thread
// that watches the sockets reads the first pieces and holds no thread for
// the rest.
TEST_F(HostilePeerTest, ATrickledMessageIsClosedAtTheBoundFromItsStart) {
  using std::chrono::milliseconds;
  enum Shape { kSmall, kLarge, kFragments };
  struct Case {
    const char* what;
    Shape shape;
    std::size_t piece;
    milliseconds every;
  };
  // 256 KiB of strings would take 3.2 s whole in 8 KiB pieces.
  const std::vector<Case> cases{
      {"a small request, a byte every 100 ms", kSmall, 1, milliseconds(100)},
      {"a 256 KiB request, 8 KiB every 100 ms", kLarge, 8192, milliseconds(100)},
      {"a 256 KiB request, 1 KiB every 100 ms", kLarge, 1024, milliseconds(100)},
      {"a 256 KiB request, an 8 KiB fragment every 100 ms", kFragments, 8192,
       milliseconds(100)},
      {"a small request that stops after 40 bytes", kSmall, 40, milliseconds(10000)},
      {"a 256 KiB request that stops after 4 KiB", kLarge, 4096, milliseconds(10000)},
  };
  auto messageTo = [](const std::string& key, Shape shape) {
    if (shape == kSmall) return request(4, key, "put", nestedAny(1));
    const std::string large = request(3, key, "put", stringSequenceAny(4096, 59));
    return shape == kFragments ? inFragments(large) : large;
  };

  RTC::RTObject_var pooled;
  proc::Process pool = startComponent(
      "pool", pooled, {"-ORBthreadPerConnectionPolicy", "0", "-ORBidleThreadTimeout", "1"},
      "Tavrin1.rtc");
  ASSERT_FALSE(CORBA::is_nil(pooled)) << pool.err();
  const auto poolAddress = hostPort(fault::iiopAddresses(pooled).at(0));
  const std::string poolKey = objectKey(conn::openInPort(conn::findPort(pooled, "in")));
  struct Server {
    const char* what;
    std::string host;
    int port;
    std::string key;
  };
  const std::vector<Server> servers{{"a thread of its own", m_host, m_port, m_key},
                                    {"the pool", poolAddress.first, poolAddress.second, poolKey}};

  for (const Server& server : servers) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.what) + ", served by " + server.what);
      const std::string message = messageTo(server.key, c.shape);
      ASSERT_GT(message.size(), c.shape == kSmall ? 0u : 256 * 1024u);
      RawConnection conn(server.host, server.port);
      ASSERT_TRUE(conn.connected());
      const auto start = std::chrono::steady_clock::now();
      RawConnection::Seen seen = RawConnection::Seen::kNothing;
      for (std::size_t at = 0; at < message.size() && seen == RawConnection::Seen::kNothing;
           at += c.piece) {
        conn.send(message.substr(at, c.piece));
        seen = conn.waitFor(c.every);
      }
      if (seen == RawConnection::Seen::kNothing) seen = conn.waitFor(milliseconds(5000));
      const auto tookMs = std::chrono::duration_cast<milliseconds>(
                              std::chrono::steady_clock::now() - start)
                              .count();
      const bool closed = seen == RawConnection::Seen::kClosed;
      std::printf("[ figures  ] %s, served by %s: %s after %lld ms\n", c.what, server.what,
                  closed ? "closed" : seen == RawConnection::Seen::kData ? "answered" : "open",
                  static_cast<long long>(tookMs));
      EXPECT_TRUE(closed);
      EXPECT_GE(tookMs, 1800);
      EXPECT_LT(tookMs, 3500);
    }
  }
  ASSERT_TRUE(pool.running()) << pool.err();
  pool.signal(SIGTERM);
  EXPECT_EQ(pool.exitCode(), std::optional<int>(0)) << pool.err();
  EXPECT_TRUE(m_comp.running());
}

}  // namespace
