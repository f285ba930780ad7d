// "SHM" connections between real TavrinComp processes, with a private
// naming service: the test feeds a relay (Tavrin0) in batches, the relay's
// out-port writes into a ring that a sink component (Tavrin1) reads, and
// the sink passes every sample on in batches to a recorder in the test.
// A table of faults (writer killed, reader killed, reader paused with each
// full policy, disconnect while writing), garbage written into a segment,
// and an out-port with an SHM subscriber and a remote batch subscriber at
// once. Every test ends with the segment gone: no name in /dev/shm and no
// mapping of it in any process still running.

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>

#include "BatchSupport.h"
#include "ConnectSupport.h"
#include "FaultSupport.h"
#include "OrbFixture.h"
#include "ProcessFixture.h"
#include "dataport/shm/ShmFutex.h"
#include "dataport/shm/ShmRingWriter.h"
#include "dataport/shm/ShmSegment.h"

namespace {

using batchtest::RecordingBatchSink;
using fault::isRun;

std::size_t traceLines(const std::string& text) { return proc::countLines(text, fault::kTrace); }

CORBA::Any anyOf(const RTC::TimedLongSeq& seq) {
  CORBA::Any any;
  any <<= seq;
  return any;
}

// The segment's name in "dataport.shm.segment_ref" ("NAME@HOST").
std::string segmentOf(const SDOPackage::NVList& properties) {
  const std::string ref = NVUtil::toString(properties, "dataport.shm.segment_ref");
  return ref.substr(0, ref.find('@'));
}

// No name left in /dev/shm and no mapping of the segment in `pids`.
bool segmentGone(const std::string& name, const std::vector<pid_t>& pids) {
  struct stat st {};
  if (name.empty() || stat(("/dev/shm" + name).c_str(), &st) == 0) return false;
  for (pid_t pid : pids)
    if (proc::readFile("/proc/" + std::to_string(pid) + "/maps").find(name) != std::string::npos)
      return false;
  return true;
}

class ShmProcessTest : public fault::ComponentTest {
 protected:
  void TearDown() override {
    for (RecordingBatchSink* s : m_recorders) RecordingBatchSink::retire(s);
    fault::ComponentTest::TearDown();
  }

  // Relay and sink up, the sink's out-port feeding a recorder, the
  // relay's in-port open for batches.
  void startPair(std::vector<std::string> relayOptions = {}, std::vector<std::string> sinkOptions = {}) {
    m_relayProc = startComponent("relay", m_relay, relayOptions, "Tavrin0.rtc");
    ASSERT_FALSE(CORBA::is_nil(m_relay)) << m_relayProc.err();
    sinkOptions.push_back("--verbose");
    m_sinkProc = startComponent("sink", m_sink, sinkOptions, "Tavrin1.rtc");
    ASSERT_FALSE(CORBA::is_nil(m_sink)) << m_sinkProc.err();
    m_relayOut = conn::findPort(m_relay, "out");
    m_relayIn = batchtest::openBatchInPort(RTC::PortService_var(conn::findPort(m_relay, "in")));
    m_sinkIn = conn::findPort(m_sink, "in");
    ASSERT_FALSE(CORBA::is_nil(m_relayIn));
    m_recorder = newRecorder();
    ASSERT_FALSE(batchtest::subscribeBatch(RTC::PortService_var(conn::findPort(m_sink, "out")),
                                           m_recorder->ref())
                     .empty());
  }

  // The SHM connection from the relay's out-port to the sink's in-port;
  // its id, and the segment's name in `segment`.
  std::string connectShm(const conn::Props& extra, std::string& segment) {
    conn::Props props{{"dataport.interface_type", "SHM"}, {"dataport.dataflow_type", "Push"}};
    props.insert(props.end(), extra.begin(), extra.end());
    RTC::ConnectorProfile prof = conn::profile({m_relayOut.in(), m_sinkIn.in()}, props);
    RTC::ReturnCode_t rc;
    const std::string id = conn::connect(m_relayOut, prof, &rc);
    EXPECT_FALSE(id.empty()) << rc << " " << NVUtil::toString(prof.properties, "connector.error");
    segment = segmentOf(prof.properties);
    return id;
  }

  RecordingBatchSink* newRecorder() {
    m_recorders.push_back(new RecordingBatchSink);
    return m_recorders.back();
  }

  void feed(long first, long count) { m_relayIn->put_batch(anyOf(batchtest::batchOf(first, count))); }

  bool connected(RTC::PortService_ptr port, const std::string& id) {
    RTC::ConnectorProfileList_var list;
    try {
      list = port->get_connector_profiles();
    } catch (const CORBA::SystemException& e) {
      ADD_FAILURE() << "get_connector_profiles: " << e._name();
      return false;
    }
    for (CORBA::ULong i = 0; i < list->length(); ++i)
      if (id == static_cast<const char*>(list[i].connector_id)) return true;
    return false;
  }

  proc::Process m_relayProc, m_sinkProc;
  RTC::RTObject_var m_relay, m_sink;
  RTC::PortService_var m_relayOut, m_sinkIn;
  RTC::InPortAnyBatch_var m_relayIn;
  RecordingBatchSink* m_recorder = nullptr;
  std::vector<RecordingBatchSink*> m_recorders;
};

enum class Fault { WriterKilled, ReaderKilled, ReaderPausedBlock, ReaderPausedDropOldest, DisconnectWhileWriting };

struct FaultCase {
  const char* name;
  Fault fault;
};

class ShmFaultTest : public ShmProcessTest, public ::testing::WithParamInterface<FaultCase> {};

TEST_P(ShmFaultTest, EndsAsTheBatchTypeWouldAndLeavesNoSegment) {
  const Fault fault = GetParam().fault;
  startPair({"--call-timeout", "500"});
  ASSERT_FALSE(HasFatalFailure());
  conn::Props extra{{"dataport.peer_loss_timeout", "1000"}};
  const bool paused = fault == Fault::ReaderPausedBlock || fault == Fault::ReaderPausedDropOldest;
  if (paused) extra.push_back({"dataport.buffer.length", "64"});
  if (fault == Fault::ReaderPausedDropOldest) extra.push_back({"dataport.buffer.full_policy", "drop_oldest"});
  if (fault == Fault::ReaderPausedBlock) {
    // Room for the pause: the writer waits the whole time.
    m_relayProc.signal(SIGKILL);
    m_relayProc.wait();
    m_relayProc = startComponent("relay-slow", m_relay, {"--call-timeout", "10000"}, "Tavrin0.rtc");
    m_relayOut = conn::findPort(m_relay, "out");
    m_relayIn = batchtest::openBatchInPort(RTC::PortService_var(conn::findPort(m_relay, "in")));
  }
  std::string segment;
  const std::string id = connectShm(extra, segment);
  ASSERT_FALSE(id.empty());
  ASSERT_FALSE(segment.empty());

  if (paused) {
    // Returns once the reader is stopped, so that it takes nothing the
    // writer puts in below.
    m_sinkProc.signal(SIGSTOP);
    ASSERT_EQ(m_sinkProc.state(), 'T');
    std::thread writer([&] {
      for (long b = 0; b < 10; ++b) feed(b * 20, 20);
    });
    if (fault == Fault::ReaderPausedBlock) {
      // The ring holds 64: the writer waits for the reader.
      ASSERT_TRUE(proc::waitUntil([&] { return batchtest::stat(m_relayOut, id, "queued") == 64; }));
      // Counted once the incoming batch under way is in the ring.
      EXPECT_LE(batchtest::stat(m_relayOut, id, "sent"), 64);
      EXPECT_EQ(batchtest::stat(m_relayOut, id, "dropped.failed"), 0);
    } else {
      writer.join();
      EXPECT_EQ(batchtest::stat(m_relayOut, id, "dropped.queue_full"), 200 - 64);
      EXPECT_EQ(batchtest::stat(m_relayOut, id, "queued"), 64);
    }
    m_sinkProc.signal(SIGCONT);
    if (writer.joinable()) writer.join();
    const long first = fault == Fault::ReaderPausedBlock ? 0 : 200 - 64;
    ASSERT_TRUE(proc::waitUntil([&] { return m_recorder->data().size() >= static_cast<std::size_t>(200 - first); }));
    EXPECT_TRUE(isRun(m_recorder->data(), first, 200 - first));
    EXPECT_EQ(batchtest::stat(m_relayOut, id, "failed_calls"), 0);
    EXPECT_EQ(batchtest::stat(m_relayOut, id, "sent"), 200);
    ASSERT_EQ(m_relayOut->disconnect(id.c_str()), RTC::RTC_OK);
    EXPECT_TRUE(proc::waitUntil([&] { return segmentGone(segment, {m_relayProc.pid(), m_sinkProc.pid()}); }));
    return;
  }

  // A stream of batches until the fault has taken effect.
  std::atomic<bool> stop{false};
  std::atomic<long> written{0};
  std::atomic<long> longestMs{0};
  std::thread writer([&] {
    for (long b = 0; !stop.load(); ++b) {
      const auto start = std::chrono::steady_clock::now();
      try {
        feed(b * 50, 50);
      } catch (const CORBA::SystemException&) {
        return;  // the relay is gone
      }
      const long ms = static_cast<long>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                            std::chrono::steady_clock::now() - start)
                                            .count());
      longestMs = std::max(longestMs.load(), ms);
      written += 50;
      if (fault == Fault::ReaderKilled && b % 20 == 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  });
  struct Join {
    std::thread& t;
    std::atomic<bool>& stop;
    ~Join() {
      stop = true;
      if (t.joinable()) t.join();
    }
  } joinAtTheEnd{writer, stop};
  ASSERT_TRUE(proc::waitUntil([&] { return m_recorder->data().size() >= 2000; }))
      << m_recorder->data().size() << " " << m_sinkProc.err() << m_relayProc.err();
  switch (fault) {
    case Fault::WriterKilled: {
      m_relayProc.signal(SIGKILL);
      m_relayProc.wait();
      writer.join();
      // Every sample the relay traced went into the ring before its line
      // was written; the reader takes them all, in order, and ends.
      const std::size_t traced = traceLines(m_relayProc.out());
      ASSERT_TRUE(proc::waitUntil([&] {
        return m_sinkProc.err().find("is gone; the connection ends") != std::string::npos;
      })) << m_sinkProc.err();
      const std::vector<long> got = m_recorder->data();
      EXPECT_GE(got.size(), traced);
      EXPECT_TRUE(isRun(got, 0, static_cast<long>(got.size())));
      EXPECT_TRUE(proc::waitUntil([&] { return segmentGone(segment, {m_sinkProc.pid()}); }));
      // The in-port ends the connection on its side too.
      EXPECT_TRUE(proc::waitUntil([&] { return !connected(m_sinkIn, id); }));
      EXPECT_TRUE(m_sinkProc.running());
      break;
    }
    case Fault::ReaderKilled: {
      m_sinkProc.signal(SIGKILL);
      m_sinkProc.wait();
      // The relay backs off and, after the peer-loss time-out, ends the
      // connection; no write waited longer than its call time-out.
      EXPECT_TRUE(proc::waitUntil([&] { return !connected(m_relayOut, id); }, std::chrono::seconds(15)));
      stop = true;
      writer.join();
      EXPECT_LT(longestMs.load(), 2500) << "a write waited on a dead reader";
      EXPECT_TRUE(m_relayProc.running());
      EXPECT_TRUE(proc::waitUntil([&] { return segmentGone(segment, {m_relayProc.pid()}); }));
      break;
    }
    case Fault::DisconnectWhileWriting: {
      ASSERT_EQ(m_relayOut->disconnect(id.c_str()), RTC::RTC_OK);
      stop = true;
      writer.join();
      EXPECT_FALSE(connected(m_sinkIn, id));
      // What went into the ring before the end arrives whole and in order.
      const std::vector<long> got = m_recorder->data();
      EXPECT_TRUE(isRun(got, 0, static_cast<long>(got.size())));
      EXPECT_EQ(traceLines(m_relayProc.out()), static_cast<std::size_t>(written.load()));
      EXPECT_TRUE(proc::waitUntil(
          [&] { return segmentGone(segment, {m_relayProc.pid(), m_sinkProc.pid()}); }));
      break;
    }
    default: FAIL();
  }
}

INSTANTIATE_TEST_SUITE_P(
    Faults, ShmFaultTest,
    ::testing::Values(FaultCase{"WriterKilled", Fault::WriterKilled},
                      FaultCase{"ReaderKilled", Fault::ReaderKilled},
                      FaultCase{"ReaderPausedBlock", Fault::ReaderPausedBlock},
                      FaultCase{"ReaderPausedDropOldest", Fault::ReaderPausedDropOldest},
                      FaultCase{"DisconnectWhileWriting", Fault::DisconnectWhileWriting}),
    [](const ::testing::TestParamInfo<FaultCase>& info) { return std::string(info.param.name); });

TEST_F(ShmProcessTest, AnSHMAndARemoteBatchSubscriberEachGetEverySample) {
  startPair();
  ASSERT_FALSE(HasFatalFailure());
  std::string segment;
  const std::string shm = connectShm({}, segment);
  RecordingBatchSink* remote = newRecorder();
  const std::string batch = batchtest::subscribeBatch(m_relayOut, remote->ref());
  ASSERT_FALSE(shm.empty());
  ASSERT_FALSE(batch.empty());
  for (long b = 0; b < 20; ++b) feed(b * 100, 100);
  ASSERT_TRUE(proc::waitUntil([&] { return m_recorder->data().size() >= 2000 && remote->data().size() >= 2000; }));
  EXPECT_TRUE(isRun(m_recorder->data(), 0, 2000));
  EXPECT_TRUE(isRun(remote->data(), 0, 2000));
  EXPECT_EQ(batchtest::stat(m_relayOut, shm, "sent"), 2000);
  EXPECT_EQ(traceLines(m_sinkProc.out()), 2000u);
  ASSERT_EQ(m_relayOut->disconnect(shm.c_str()), RTC::RTC_OK);
  EXPECT_TRUE(proc::waitUntil([&] { return segmentGone(segment, {m_relayProc.pid(), m_sinkProc.pid()}); }));
}

TEST_F(ShmProcessTest, GarbageInTheSegmentEndsTheConnectionAndNotTheReader) {
  startPair();
  ASSERT_FALSE(HasFatalFailure());
  // The sink's in-port alone: the test is the writer, and then the
  // process that writes garbage.
  RTC::ConnectorProfile prof = conn::profile(
      {m_sinkIn.in()}, {{"dataport.interface_type", "SHM"}, {"dataport.dataflow_type", "Push"}});
  const std::string id = conn::connect(m_sinkIn, prof);
  ASSERT_FALSE(id.empty());
  const std::string name = segmentOf(prof.properties);
  std::string reason;
  std::unique_ptr<RTC::ShmSegment> segment = RTC::ShmSegment::open(name, reason);
  ASSERT_TRUE(segment) << reason;
  RTC::ShmRingWriter writer(segment->header(), segment->ring(), segment->capacity(), 4096);
  std::uint64_t dropped = 0;
  auto put = [&](const void* data, std::size_t n) {
    return writer.put(data, n, false, std::chrono::milliseconds(1000), [] { return true; }, dropped);
  };
  for (long i = 0; i < 3; ++i) {
    RTC::TimedLong sample{};
    sample.data = static_cast<CORBA::Long>(i);
    cdrMemoryStream out;
    sample >>= out;
    ASSERT_EQ(put(out.bufPtr(), out.bufSize()), RTC::ShmRingWriter::Put::Written);
  }
  // A record that is no TimedLong is skipped.
  const char shortRecord[2] = {1, 2};
  ASSERT_EQ(put(shortRecord, sizeof shortRecord), RTC::ShmRingWriter::Put::Written);
  ASSERT_TRUE(proc::waitUntil([&] { return m_recorder->data().size() >= 3; }));
  EXPECT_TRUE(isRun(m_recorder->data(), 0, 3));
  ASSERT_TRUE(proc::waitUntil([&] { return m_sinkProc.err().find("does not decode") != std::string::npos; }))
      << m_sinkProc.err();
  // Positions that make no sense.
  segment->header().writePos.store(segment->header().readPos.load() + (1ULL << 40));
  segment->header().writeSeq.fetch_add(1);
  RTC::ShmFutex::wakeAll(segment->header().writeSeq);
  ASSERT_TRUE(proc::waitUntil([&] { return m_sinkProc.err().find("is corrupt") != std::string::npos; }))
      << m_sinkProc.err();
  EXPECT_TRUE(m_sinkProc.running());
  EXPECT_TRUE(proc::waitUntil([&] { return segmentGone(name, {m_sinkProc.pid()}); }));
  // The sink goes on serving.
  RTC::InPortAny_var one = conn::openInPort(m_sinkIn);
  one->put(conn::sample(1, 0, 3));
  ASSERT_TRUE(proc::waitUntil([&] { return m_recorder->data().size() >= 4; }));
  EXPECT_TRUE(isRun(m_recorder->data(), 0, 4));
  segment.reset();
  // The connection ended with its ring.
  EXPECT_TRUE(proc::waitUntil([&] { return !connected(m_sinkIn, id); }));
}

TEST_F(ShmProcessTest, ASegmentOfAnotherHostOrUserIsRefusedWithTheReason) {
  startPair();
  ASSERT_FALSE(HasFatalFailure());
  // The relay's out-port alone, given an in-port's reference that names
  // another host.
  const std::vector<std::string> refs{
      "/tavrin-shm-00000000000000000000000000000000@another-boot-id:0",
      "/tavrin-shm-00000000000000000000000000000000",
  };
  for (const std::string& ref : refs) {
    SCOPED_TRACE(ref);
    RTC::ConnectorProfile prof = conn::profile(
        {m_relayOut.in()}, {{"dataport.interface_type", "SHM"}, {"dataport.dataflow_type", "Push"},
                            {"dataport.shm.segment_ref", ref}});
    RTC::ReturnCode_t rc;
    EXPECT_TRUE(conn::connect(m_relayOut, prof, &rc).empty());
    EXPECT_EQ(rc, RTC::BAD_PARAMETER);
    const std::string error = NVUtil::toString(prof.properties, "connector.error");
    EXPECT_NE(error.find("interface type \"SHM\""), std::string::npos) << error;
    if (ref.find('@') != std::string::npos) {
      EXPECT_NE(error.find("another host"), std::string::npos) << error;
    }
  }
  EXPECT_EQ(RTC::ConnectorProfileList_var(m_relayOut->get_connector_profiles())->length(), 0u);
}

}  // namespace
