// What becomes of samples still queued on a batch connection when it ends:
// those written before a disconnect, or before SIGTERM reaches the
// process, reach the peer, in order, before the disconnect returns or the
// process exits; nothing is delivered after.
//
// Each case holds the peer inside the call in flight, so that the samples
// written meanwhile wait in the connection's queue, ends the connection
// (or the process) while they wait, and only then lets the peer go.
//
// A "New" or "Periodic" connection keeps no queue, only the newest sample
// written since its last push; the same cases show that this one sample
// still goes out when the connection or the process ends.

#include <gtest/gtest.h>

#include <atomic>
#include <csignal>
#include <thread>
#include <vector>

#include "BatchSupport.h"
#include "ConnectSupport.h"
#include "FaultSupport.h"
#include "OrbFixture.h"
#include "ProcessFixture.h"
#include "dataport/service/DataOutPort.h"
#include "dataport/port/OutPort.h"
#include "dataport/buffer/RingBuffer.h"
#include "middleware/base/CallTimeout.h"
#include "middleware/runtime/DataFlowComponentBase.h"

namespace {

using Sample = RTC::TimedLong;
using batchtest::RecordingBatchSink;

std::vector<long> range(long first, long last) {
  std::vector<long> out;
  for (long i = first; i <= last; ++i) out.push_back(i);
  return out;
}

std::size_t connections(RTC::PortService_ptr port) {
  return RTC::ConnectorProfileList_var(port->get_connector_profiles())->length();
}

// An out-port in this process, owned by a component object of its own.
class QueueDrainTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The end of a connection waits for the call in flight for as long as
    // a call may take; long enough here that the test's own pace never
    // decides the outcome.
    m_savedTimeout = RTC::CallTimeout::get();
    RTC::CallTimeout::set(std::chrono::seconds(20));
    m_owner = new RTC::DataFlowComponentBase(nullptr);
    m_owner->activateObject();
    m_outPort = new RTC::DataOutPort("out", m_out, m_props);
    m_outPort->activateObject();
    m_outPort->setOwner(m_owner->getObjRef());
    m_sink = new RecordingBatchSink;
  }
  void TearDown() override {
    m_sink->release();
    m_outPort->disconnectAllForShutdown();
    m_outPort->release();
    RecordingBatchSink::retire(m_sink);
    RTC::deactivateServant(m_owner, m_owner->getObjRef());
    RTC::waitServantDrained(m_owner);
    delete m_owner;
    RTC::CallTimeout::set(m_savedTimeout);
  }

  static Sample sample(long data) {
    Sample s{};
    s.tm.sec = static_cast<CORBA::ULong>(data);
    s.data = static_cast<CORBA::Long>(data);
    return s;
  }

  std::chrono::milliseconds m_savedTimeout{};
  Sample m_value{};
  RTC::OutPort<Sample, RTC::RingBuffer> m_out{"out", m_value, 8};
  RTC::Properties m_props;
  RTC::DataFlowComponentBase* m_owner = nullptr;
  RTC::DataOutPort* m_outPort = nullptr;
  RecordingBatchSink* m_sink = nullptr;
};

TEST_F(QueueDrainTest, DisconnectDeliversWhatIsQueuedBeforeItReturns) {
  RTC::PortService_ptr out = m_outPort->getPortRef();
  const std::string id = batchtest::subscribeBatch(out, m_sink->ref());
  ASSERT_FALSE(id.empty());

  m_sink->hold();
  std::thread first([this] { m_out.write(sample(0)); });  // sent at once, held by the peer
  ASSERT_TRUE(m_sink->waitEntered(1));
  for (long i = 1; i <= 9; ++i) m_out.write(sample(i));  // queued behind it
  ASSERT_EQ(batchtest::stat(out, id, "queued"), 9);

  std::atomic<bool> ended{false};
  RTC::ReturnCode_t rc = RTC::RTC_ERROR;
  std::thread ender([&] {
    rc = out->disconnect(id.c_str());
    ended = true;
  });
  // The connection is gone from the port's list before it is stopped; the
  // stop then waits for the call in flight, which the peer still holds.
  ASSERT_TRUE(proc::waitUntil([&] { return connections(out) == 0; }));
  EXPECT_FALSE(ended.load()) << "disconnect returned with samples still queued";
  EXPECT_TRUE(m_sink->data().empty());  // the peer records a call once it lets it go

  m_sink->release();
  ender.join();
  first.join();
  EXPECT_EQ(rc, RTC::RTC_OK);
  EXPECT_EQ(m_sink->data(), range(0, 9)) << "the queued samples, in order, before disconnect returned";

  // Nothing more goes out once the disconnect has returned.
  for (long i = 10; i < 20; ++i) m_out.write(sample(i));
  EXPECT_EQ(m_sink->data(), range(0, 9));
}

// A connection that sends only the newest sample, by subscription type.
struct LatestCase {
  const char* name;
  const char* subscription;
};

const LatestCase kLatestCases[] = {{"New", "New"}, {"Periodic", "Periodic"}};

void PrintTo(const LatestCase& c, std::ostream* os) { *os << c.name; }

std::string caseName(const ::testing::TestParamInfo<LatestCase>& info) {
  return info.param.name;
}

// A "CORBA_Any" push connection of the case's subscription type to `peer`.
std::string subscribeLatest(RTC::PortService_ptr out, CORBA::Object_ptr peer,
                            const LatestCase& c) {
  conn::Props props{{"dataport.interface_type", "CORBA_Any"},
                    {"dataport.dataflow_type", "Push"},
                    {"dataport.subscription_type", c.subscription}};
  if (std::string(c.subscription) == "Periodic") props.push_back({"dataport.push_rate", "200"});
  RTC::ConnectorProfile prof = conn::profile({out}, props);
  conn::addObject(prof, "dataport.corba_any.inport_ref", peer);
  return conn::connect(out, prof);
}

class QueueDrainLatestTest : public QueueDrainTest,
                             public ::testing::WithParamInterface<LatestCase> {};

TEST_P(QueueDrainLatestTest, DisconnectSendsTheWaitingSampleBeforeItReturns) {
  RTC::PortService_ptr out = m_outPort->getPortRef();
  const std::string id = subscribeLatest(out, m_sink->ref(), GetParam());
  ASSERT_FALSE(id.empty());

  m_sink->hold();
  m_out.write(sample(0));  // pushed by the connection's thread, held by the peer
  ASSERT_TRUE(m_sink->waitEntered(1));
  for (long i = 1; i <= 9; ++i) m_out.write(sample(i));  // the newest waits

  std::atomic<bool> ended{false};
  RTC::ReturnCode_t rc = RTC::RTC_ERROR;
  std::thread ender([&] {
    rc = out->disconnect(id.c_str());
    ended = true;
  });
  ASSERT_TRUE(proc::waitUntil([&] { return connections(out) == 0; }));
  EXPECT_FALSE(ended.load()) << "disconnect returned with a call in flight";
  EXPECT_TRUE(m_sink->data().empty());

  m_sink->release();
  ender.join();
  EXPECT_EQ(rc, RTC::RTC_OK);
  EXPECT_EQ(m_sink->data(), (std::vector<long>{0, 9}))
      << "the held sample, then the newest one written meanwhile, before disconnect returned";

  for (long i = 10; i < 20; ++i) m_out.write(sample(i));
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_EQ(m_sink->data(), (std::vector<long>{0, 9})) << "sent after the disconnect";
}

INSTANTIATE_TEST_SUITE_P(Latest, QueueDrainLatestTest, ::testing::ValuesIn(kLatestCases),
                         caseName);

// The same across processes: TavrinComp relays into a batch connection
// whose peer (in this process) holds the first call; the samples that come
// in meanwhile are queued in the component when SIGTERM arrives.
class QueueDrainProcessTest : public fault::ComponentTest {};

TEST_F(QueueDrainProcessTest, SigtermDeliversWhatIsQueuedBeforeTheProcessExits) {
  RTC::RTObject_var comp;
  // A call time-out well beyond the time the peer is held, so that only the
  // shut-down's own handling of the queue decides what arrives.
  proc::Process p = startComponent("comp", comp, {"--call-timeout", "20000", "--verbose"});
  ASSERT_FALSE(CORBA::is_nil(comp)) << p.err();
  RTC::PortService_var out = conn::findPort(comp, "out");
  RTC::PortService_var in = conn::findPort(comp, "in");
  auto* sink = new RecordingBatchSink;
  const std::string id = batchtest::subscribeBatch(out, sink->ref());
  ASSERT_FALSE(id.empty());
  RTC::InPortAny_var inRef = conn::openInPort(in);
  ASSERT_FALSE(CORBA::is_nil(inRef));

  sink->hold();
  std::thread first([&] {
    try {
      inRef->put(conn::sample(1, 0, 0));  // relayed at once, held by the peer
    } catch (const CORBA::SystemException&) {
    }
  });
  ASSERT_TRUE(sink->waitEntered(1));
  for (long i = 1; i <= 9; ++i) inRef->put(conn::sample(1, 0, static_cast<CORBA::Long>(i)));
  ASSERT_EQ(batchtest::stat(out, id, "queued"), 9);

  p.signal(SIGTERM);
  ASSERT_TRUE(proc::waitUntil([&] { return p.err().find("SIGTERM") != std::string::npos; }))
      << p.err();
  // Let the shut-down reach the connections while the peer still holds the
  // call; whatever point it has reached, the queue must still go out.
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  EXPECT_TRUE(p.running()) << "the process exited with samples still queued";
  EXPECT_TRUE(sink->data().empty());  // the peer records a call once it lets it go

  sink->release();
  EXPECT_EQ(p.exitCode(std::chrono::seconds(30)), 0) << p.err();
  first.join();
  EXPECT_TRUE(fault::isRun(sink->data(), 0, 10)) << p.err();
  EXPECT_EQ(fault::countPrefixed(p.out(), fault::kTrace), 10u);
  RecordingBatchSink::retire(sink);
}

class QueueDrainLatestProcessTest : public fault::ComponentTest,
                                    public ::testing::WithParamInterface<LatestCase> {};

TEST_P(QueueDrainLatestProcessTest, SigtermSendsTheWaitingSampleBeforeTheProcessExits) {
  RTC::RTObject_var comp;
  proc::Process p = startComponent("comp", comp, {"--call-timeout", "20000", "--verbose"});
  ASSERT_FALSE(CORBA::is_nil(comp)) << p.err();
  RTC::PortService_var out = conn::findPort(comp, "out");
  RTC::PortService_var in = conn::findPort(comp, "in");
  auto* sink = new RecordingBatchSink;
  const std::string id = subscribeLatest(out, sink->ref(), GetParam());
  ASSERT_FALSE(id.empty());
  RTC::InPortAny_var inRef = conn::openInPort(in);
  ASSERT_FALSE(CORBA::is_nil(inRef));

  sink->hold();
  inRef->put(conn::sample(1, 0, 0));  // pushed by the connection's thread, held by the peer
  ASSERT_TRUE(sink->waitEntered(1));
  for (long i = 1; i <= 9; ++i) inRef->put(conn::sample(1, 0, static_cast<CORBA::Long>(i)));
  // Every sample has reached the out-port once the component has traced it.
  ASSERT_TRUE(proc::waitUntil([&] { return fault::countPrefixed(p.out(), fault::kTrace) == 10u; }))
      << p.out();

  p.signal(SIGTERM);
  ASSERT_TRUE(proc::waitUntil([&] { return p.err().find("SIGTERM") != std::string::npos; }))
      << p.err();
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  EXPECT_TRUE(p.running()) << "the process exited with a call in flight";
  EXPECT_TRUE(sink->data().empty());

  sink->release();
  EXPECT_EQ(p.exitCode(std::chrono::seconds(30)), 0) << p.err();
  EXPECT_EQ(sink->data(), (std::vector<long>{0, 9})) << p.err();
  RecordingBatchSink::retire(sink);
}

INSTANTIATE_TEST_SUITE_P(Latest, QueueDrainLatestProcessTest, ::testing::ValuesIn(kLatestCases),
                         caseName);

}  // namespace
