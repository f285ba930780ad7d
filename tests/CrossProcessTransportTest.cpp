// The providers and consumers against a peer in another process: samples
// crossing the wire whole and in order, bad input from a real client, a
// peer that dies or hangs, and a provider shut down under a flood of calls.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "OrbFixture.h"
#include "TransportTestSupport.h"
#include "dataport/port/CORBA_SeqUtil.h"
#include "dataport/corba/InPortCorbaConsumer.h"
#include "dataport/corba/InPortCorbaProvider.h"
#include "dataport/port/NVUtil.h"
#include "dataport/corba/OutPortCorbaConsumer.h"

extern char** environ;

namespace {

// Polls `done` until it holds or `limit` has passed; returns whether it held.
bool waitFor(std::chrono::seconds limit, const std::function<bool()>& done) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

using RTC::TimedLong;
using transporttest::RecordingBuffer;
using transporttest::timedLong;

// One run of tests/peers/PortPeer.cpp, its standard output and error going
// to files in the test's directory. Killed by PID when it is destroyed.
class Peer {
 public:
  Peer(const std::vector<std::string>& args, const std::filesystem::path& dir,
       const std::string& name)
      : m_out(dir / (name + ".out")), m_err(dir / (name + ".err")) {
    std::vector<std::string> all{TAVRIN_PORT_PEER};
    all.insert(all.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (std::string& arg : all) argv.push_back(arg.data());
    argv.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, m_out.c_str(),
                                     O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, m_err.c_str(),
                                     O_WRONLY | O_CREAT | O_TRUNC, 0644);
    const int rc = posix_spawn(&m_pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) m_pid = -1;
  }

  ~Peer() { kill(); }
  Peer(const Peer&) = delete;
  Peer& operator=(const Peer&) = delete;

  bool started() const { return m_pid > 0; }

  void kill() {
    if (m_pid <= 0) return;
    ::kill(m_pid, SIGKILL);
    int status = 0;
    waitpid(m_pid, &status, 0);
    m_pid = -1;
  }

  // Waits up to 30 s for the peer to end by itself; its exit status, or -1
  // when it did not end (it is killed then) or ended by a signal.
  int waitExit() {
    if (m_pid <= 0) return -1;
    int status = 0;
    const bool ended = waitFor(std::chrono::seconds(30),
                               [&] { return waitpid(m_pid, &status, WNOHANG) == m_pid; });
    if (!ended) {
      kill();
      return -1;
    }
    m_pid = -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }

  std::string output() const { return readFile(m_out); }
  std::string errors() const { return readFile(m_err); }

  static std::string readFile(const std::filesystem::path& path) {
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
  }

 private:
  std::filesystem::path m_out;
  std::filesystem::path m_err;
  pid_t m_pid = -1;
};

// The samples in the peer's "got SEC NSEC DATA" lines, in order.
std::vector<TimedLong> samplesGot(const std::string& output) {
  std::vector<TimedLong> samples;
  std::istringstream lines(output);
  std::string word;
  unsigned long sec = 0;
  unsigned long nsec = 0;
  long data = 0;
  while (lines >> word) {
    if (word != "got" || !(lines >> sec >> nsec >> data)) break;
    samples.push_back(timedLong(static_cast<CORBA::ULong>(sec), static_cast<CORBA::ULong>(nsec),
                                static_cast<CORBA::Long>(data)));
  }
  return samples;
}

class CrossProcessTransport : public ::testing::Test {
 protected:
  void SetUp() override {
    const std::string name = ::testing::UnitTest::GetInstance()->current_test_info()->name();
    std::string pattern =
        (std::filesystem::temp_directory_path() / ("tavrin-" + name + "-XXXXXX")).string();
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    m_dir = pattern;
  }

  void TearDown() override {
    m_peers.clear();  // kills any peer still running
    std::error_code ignored;
    std::filesystem::remove_all(m_dir, ignored);
  }

  Peer& startPeer(const std::vector<std::string>& args) {
    m_peers.push_back(std::make_unique<Peer>(args, m_dir, "peer" + std::to_string(m_peers.size())));
    return *m_peers.back();
  }

  // Starts a serving peer and reads its two references.
  Peer& startServingPeer(std::vector<std::string> extra = {}) {
    const std::filesystem::path iorFile = m_dir / "peer.ior";
    std::vector<std::string> args{"--serve", iorFile.string()};
    args.insert(args.end(), extra.begin(), extra.end());
    Peer& peer = startPeer(args);
    EXPECT_TRUE(peer.started());
    EXPECT_TRUE(porttest::waitUntil([&] { return std::filesystem::exists(iorFile); }))
        << peer.errors();
    std::istringstream iors(Peer::readFile(iorFile));
    std::string in;
    std::string out;
    iors >> in >> out;
    m_inPort = orbtest::orb()->string_to_object(in.c_str());
    m_outPort = orbtest::orb()->string_to_object(out.c_str());
    return peer;
  }

  SDOPackage::NVList pushProperties() const {
    SDOPackage::NVList list;
    CORBA_SeqUtil::push_back(list, NVUtil::newNV("dataport.dataflow_type", "Push"));
    CORBA_SeqUtil::push_back(list, NVUtil::newNV("dataport.corba_any.inport_ref", m_inPort.in()));
    return list;
  }

  SDOPackage::NVList pullProperties() const {
    SDOPackage::NVList list;
    CORBA_SeqUtil::push_back(list, NVUtil::newNV("dataport.corba_any.outport_ref", m_outPort.in()));
    return list;
  }

  // Runs `call` and says whether it returned within 10 s. If it did not, the
  // peers are killed first, which ends the call, so nothing is left running.
  bool returnsInTime(const std::function<void()>& call) {
    auto done = std::async(std::launch::async, call);
    const bool inTime = done.wait_for(std::chrono::seconds(10)) == std::future_status::ready;
    if (!inTime) m_peers.clear();
    done.get();
    return inTime;
  }

  std::filesystem::path m_dir;
  std::vector<std::unique_ptr<Peer>> m_peers;
  CORBA::Object_var m_inPort;
  CORBA::Object_var m_outPort;
};

TEST_F(CrossProcessTransport, PushedSamplesArriveWholeAndInOrder) {
  Peer& peer = startServingPeer();
  RecordingBuffer<TimedLong> buffer;
  RTC::InPortCorbaConsumer<TimedLong> consumer(buffer);
  ASSERT_TRUE(consumer.subscribeInterface(pushProperties()));

  std::vector<TimedLong> sent;
  for (int i = 1; i <= 200; ++i) {
    sent.push_back(timedLong(static_cast<CORBA::ULong>(i), 0xFFFFFFFFu - i, -i * 1000));
    buffer.write(sent.back());
    consumer.push();
  }

  // put is synchronous, so everything is there once the last push returned;
  // the wait only covers the file being read before the peer's last flush.
  EXPECT_TRUE(porttest::waitUntil([&] { return samplesGot(peer.output()).size() >= 200; }));
  EXPECT_EQ(samplesGot(peer.output()), sent);
}

TEST_F(CrossProcessTransport, PulledSamplesArriveWholeAndInOrder) {
  startServingPeer();
  RecordingBuffer<TimedLong> buffer;
  RTC::OutPortCorbaConsumer<TimedLong> consumer(buffer);
  ASSERT_TRUE(consumer.subscribeInterface(pullProperties()));

  for (int i = 0; i < 50; ++i) consumer.pull();

  std::vector<TimedLong> expected;
  for (CORBA::ULong n = 1; n <= 50; ++n)
    expected.push_back(timedLong(n, ~n, static_cast<CORBA::Long>(n)));
  EXPECT_EQ(buffer.written(), expected);
}

TEST_F(CrossProcessTransport, ProviderWritesOnlyTheGoodSampleOfARemoteClient) {
  RecordingBuffer<TimedLong> buffer;
  auto* provider = new RTC::InPortCorbaProvider<TimedLong>(buffer);
  SDOPackage::NVList list;
  CORBA_SeqUtil::push_back(list, NVUtil::newNV("dataport.interface_type", "CORBA_Any"));
  provider->publishInterface(list);
  CORBA::Object_var ref;
  ASSERT_TRUE(list[list.length() - 1].value >>= CORBA::Any::to_object(ref.out()));
  CORBA::String_var ior = orbtest::orb()->object_to_string(ref.in());

  Peer& client = startPeer({"--send-bad", ior.in()});
  const int status = client.waitExit();

  EXPECT_EQ(status, 0) << client.errors();
  EXPECT_EQ(buffer.written(), std::vector<TimedLong>{timedLong(11, 22, 33)});
  provider->release();
}

TEST_F(CrossProcessTransport, PushesGoOnReturningAfterThePeerIsKilled) {
  Peer& peer = startServingPeer();
  RecordingBuffer<TimedLong> buffer;
  RTC::InPortCorbaConsumer<TimedLong> consumer(buffer);
  ASSERT_TRUE(consumer.subscribeInterface(pushProperties()));
  for (int i = 1; i <= 20; ++i) {
    buffer.write(porttest::sample(i));
    consumer.push();
  }
  ASSERT_TRUE(porttest::waitUntil([&] { return samplesGot(peer.output()).size() == 20; }));

  peer.kill();
  for (int i = 21; i <= 25; ++i) {
    SCOPED_TRACE("push " + std::to_string(i));
    buffer.write(porttest::sample(i));
    EXPECT_TRUE(returnsInTime([&] { consumer.push(); }));
  }
}

TEST_F(CrossProcessTransport, PullsGoOnReturningAfterThePeerIsKilled) {
  Peer& peer = startServingPeer();
  RecordingBuffer<TimedLong> buffer;
  RTC::OutPortCorbaConsumer<TimedLong> consumer(buffer);
  ASSERT_TRUE(consumer.subscribeInterface(pullProperties()));
  consumer.pull();

  peer.kill();
  for (int i = 0; i < 3; ++i) EXPECT_TRUE(returnsInTime([&] { consumer.pull(); }));
  EXPECT_EQ(buffer.written(), std::vector<TimedLong>{timedLong(1, ~1u, 1)});
}

TEST_F(CrossProcessTransport, PushToAHungPeerReturnsAfterTheCallTimeOut) {
  startServingPeer({"--hang-ms", "60000"});
  RecordingBuffer<TimedLong> buffer;
  RTC::InPortCorbaConsumer<TimedLong> consumer(buffer);
  ASSERT_TRUE(consumer.subscribeInterface(pushProperties()));

  for (int i = 1; i <= 2; ++i) {
    SCOPED_TRACE("push " + std::to_string(i));
    buffer.write(porttest::sample(i));
    EXPECT_TRUE(returnsInTime([&] { consumer.push(); }));
  }
}

TEST_F(CrossProcessTransport, ReleaseUnderAFloodOfCallsLeavesTheBufferUntouched) {
  auto buffer = std::make_unique<RecordingBuffer<TimedLong>>();
  auto* provider = new RTC::InPortCorbaProvider<TimedLong>(*buffer);
  SDOPackage::NVList list;
  CORBA_SeqUtil::push_back(list, NVUtil::newNV("dataport.interface_type", "CORBA_Any"));
  provider->publishInterface(list);
  CORBA::Object_var ref;
  ASSERT_TRUE(list[list.length() - 1].value >>= CORBA::Any::to_object(ref.out()));
  CORBA::String_var ior = orbtest::orb()->object_to_string(ref.in());

  Peer& flood = startPeer({"--flood", ior.in(), "8"});
  ASSERT_TRUE(porttest::waitUntil([&] { return buffer->writeCount() >= 500; })) << flood.errors();

  provider->release();
  const std::size_t written = buffer->writeCount();
  EXPECT_EQ(buffer->callsInFlight(), 0);
  // Gone while the peer's threads still call: any call that reached it now
  // would be a use after free.
  buffer.reset();

  const int status = flood.waitExit();
  const std::string output = flood.output();
  EXPECT_EQ(status, 0) << output << flood.errors();
  std::istringstream lines(output);
  std::string word;
  std::size_t sent = 0;
  int stoppedByWithdrawal = 0;
  while (lines >> word) {
    if (word == "sent") lines >> sent;
    if (word == "stopped" && lines >> word && word == "OBJECT_NOT_EXIST") ++stoppedByWithdrawal;
  }
  EXPECT_EQ(stoppedByWithdrawal, 8) << output;
  // Every call that returned normally wrote its sample before release()
  // returned, and none wrote after.
  EXPECT_EQ(sent, written);
}

}  // namespace
