// Connections between data port objects in one process, through their
// CORBA objects: which connector profiles are accepted, what both ports
// hold afterwards, and that samples flow and stop as the connection says.

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <mutex>
#include <thread>

#include <BasicDataType.hh>

#include "ConnectSupport.h"
#include "OrbFixture.h"
#include "ProcessFixture.h"
#include "dataport/DataInPort.h"
#include "dataport/DataOutPort.h"
#include "dataport/InPort.h"
#include "dataport/OutPort.h"
#include "dataport/RingBuffer.h"
#include "middleware/DataFlowComponentBase.h"

namespace {

using Sample = RTC::TimedLong;

// Two components' worth of ports: A's "out" and B's "in", each owned by a
// component object of its own.
class ConnectionTest : public ::testing::Test {
 protected:
  void SetUp() override {
    m_ownerA = new RTC::DataFlowComponentBase(nullptr);
    m_ownerB = new RTC::DataFlowComponentBase(nullptr);
    m_ownerA->activateObject();
    m_ownerB->activateObject();
    m_outPort = new RTC::DataOutPort("out", m_out, m_props);
    m_inPort = new RTC::DataInPort("in", m_in, m_props);
    m_outPort->activateObject();
    m_inPort->activateObject();
    m_outPort->setOwner(m_ownerA->getObjRef());
    m_inPort->setOwner(m_ownerB->getObjRef());
  }
  void TearDown() override {
    m_outPort->disconnectAllForShutdown();
    m_inPort->disconnectAllForShutdown();
    m_outPort->release();
    m_inPort->release();
    for (auto* owner : {m_ownerA, m_ownerB}) {
      RTC::deactivateServant(owner, owner->getObjRef());
      RTC::waitServantDrained(owner);
      delete owner;
    }
  }

  std::size_t connections(RTC::PortService_ptr port) {
    return RTC::ConnectorProfileList_var(port->get_connector_profiles())->length();
  }

  Sample m_outValue{};
  Sample m_inValue{};
  RTC::OutPort<Sample, RTC::RingBuffer> m_out{"out", m_outValue, 8};
  RTC::InPort<Sample, RTC::RingBuffer> m_in{"in", m_inValue, 64};
  RTC::Properties m_props;
  RTC::DataFlowComponentBase* m_ownerA = nullptr;
  RTC::DataFlowComponentBase* m_ownerB = nullptr;
  RTC::DataOutPort* m_outPort = nullptr;
  RTC::DataInPort* m_inPort = nullptr;
};

Sample sample(int data) {
  Sample s{};
  s.tm.sec = static_cast<CORBA::ULong>(100 + data);
  s.data = data;
  return s;
}

TEST_F(ConnectionTest, ProfilesAreAcceptedOrRefusedWithNothingLeftHalfMade) {
  struct Case {
    const char* what;
    conn::Props props;
    RTC::ReturnCode_t expected;
  };
  const std::vector<Case> cases{
      {"defaults: push, flush", {}, RTC::RTC_OK},
      {"flush", {{"dataport.subscription_type", "Flush"}}, RTC::RTC_OK},
      {"new", {{"dataport.subscription_type", "New"}}, RTC::RTC_OK},
      {"periodic", {{"dataport.subscription_type", "Periodic"}, {"dataport.push_rate", "50"}},
       RTC::RTC_OK},
      {"pull", {{"dataport.dataflow_type", "Pull"}, {"dataport.pull_rate", "100"}}, RTC::RTC_OK},
      {"case aside", {{"dataport.dataflow_type", "push"}, {"dataport.subscription_type", "new"}},
       RTC::RTC_OK},
      {"own data type", {{"dataport.data_type", "TimedLong"}}, RTC::RTC_OK},
      {"other data type", {{"dataport.data_type", "TimedDouble"}}, RTC::BAD_PARAMETER},
      {"unknown flow", {{"dataport.dataflow_type", "Sideways"}}, RTC::BAD_PARAMETER},
      {"unknown subscription", {{"dataport.subscription_type", "Sometimes"}}, RTC::BAD_PARAMETER},
      {"other interface", {{"dataport.interface_type", "CORBA_Seq"}}, RTC::BAD_PARAMETER},
      {"zero rate", {{"dataport.subscription_type", "Periodic"}, {"dataport.push_rate", "0"}},
       RTC::BAD_PARAMETER},
      {"negative rate", {{"dataport.subscription_type", "Periodic"}, {"dataport.push_rate", "-3"}},
       RTC::BAD_PARAMETER},
      {"rate in words", {{"dataport.subscription_type", "Periodic"}, {"dataport.push_rate", "fast"}},
       RTC::BAD_PARAMETER},
      {"endless rate", {{"dataport.subscription_type", "Periodic"}, {"dataport.push_rate", "1e400"}},
       RTC::BAD_PARAMETER},
      {"bad pull rate", {{"dataport.dataflow_type", "Pull"}, {"dataport.pull_rate", "10x"}},
       RTC::BAD_PARAMETER},
  };
  RTC::PortService_ptr out = m_outPort->getPortRef();
  RTC::PortService_ptr in = m_inPort->getPortRef();
  for (const auto& c : cases) {
    for (RTC::PortService_ptr asked : {out, in}) {
      RTC::ConnectorProfile prof = conn::profile({out, in}, c.props);
      RTC::ReturnCode_t rc = RTC::RTC_OK;
      const std::string id = conn::connect(asked, prof, &rc);
      EXPECT_EQ(rc, c.expected) << c.what;
      if (c.expected == RTC::RTC_OK) {
        EXPECT_FALSE(id.empty()) << c.what;
        EXPECT_EQ(connections(out), 1u) << c.what;
        EXPECT_EQ(connections(in), 1u) << c.what;
        const bool pull = NVUtil::isStringValue(prof.properties, "dataport.dataflow_type", "Pull");
        EXPECT_EQ(m_outPort->pushConnectionCount(), pull ? 0u : 1u) << c.what;
        EXPECT_EQ(m_inPort->pullConnectionCount(), pull ? 1u : 0u) << c.what;
        // Either side ends it on both; a second time is an error.
        EXPECT_EQ(asked == out ? in->disconnect(id.c_str()) : out->disconnect(id.c_str()),
                  RTC::RTC_OK);
        EXPECT_EQ(out->disconnect(id.c_str()), RTC::BAD_PARAMETER);
      } else {
        EXPECT_GE(NVUtil::find_index(prof.properties, "connector.error"), 0) << c.what;
      }
      EXPECT_EQ(connections(out), 0u) << c.what;
      EXPECT_EQ(connections(in), 0u) << c.what;
      EXPECT_EQ(m_outPort->pushConnectionCount(), 0u) << c.what;
      EXPECT_EQ(m_inPort->pullConnectionCount(), 0u) << c.what;
    }
  }
}

TEST_F(ConnectionTest, StructuralMistakesAreRefused) {
  RTC::PortService_ptr out = m_outPort->getPortRef();
  RTC::PortService_ptr in = m_inPort->getPortRef();
  RTC::ReturnCode_t rc = RTC::RTC_OK;

  RTC::ConnectorProfile none = conn::profile({}, {});
  conn::connect(out, none, &rc);
  EXPECT_EQ(rc, RTC::BAD_PARAMETER);

  RTC::ConnectorProfile notMine = conn::profile({in}, {});
  conn::connect(out, notMine, &rc);
  EXPECT_EQ(rc, RTC::BAD_PARAMETER);

  // Pushing with nowhere to push to.
  RTC::ConnectorProfile alone = conn::profile({out}, {});
  conn::connect(out, alone, &rc);
  EXPECT_EQ(rc, RTC::BAD_PARAMETER);

  // Two ports of one component: the output would come back into it.
  m_inPort->setOwner(m_ownerA->getObjRef());
  RTC::ConnectorProfile loop = conn::profile({out, in}, {});
  conn::connect(out, loop, &rc);
  EXPECT_EQ(rc, RTC::PRECONDITION_NOT_MET);
  EXPECT_EQ(connections(out), 0u);
  EXPECT_EQ(connections(in), 0u);
}

TEST_F(ConnectionTest, SamplesFlowWhileConnectedAndStopAfter) {
  RTC::PortService_ptr out = m_outPort->getPortRef();
  RTC::PortService_ptr in = m_inPort->getPortRef();
  for (const char* subscription : {"Flush", "New", "Periodic"}) {
    RTC::ConnectorProfile prof = conn::profile(
        {out, in}, {{"dataport.subscription_type", subscription}, {"dataport.push_rate", "200"}});
    const std::string id = conn::connect(out, prof);
    ASSERT_FALSE(id.empty()) << subscription;
    m_out.write(sample(7));
    EXPECT_TRUE(proc::waitUntil([&] {
      Sample s{};
      m_in.peek(s);
      return s.data == 7 && s.tm.sec == 107u;
    })) << subscription;
    ASSERT_EQ(out->disconnect(id.c_str()), RTC::RTC_OK);
    m_in.write(sample(0));
    m_out.write(sample(8));
    // Give a publisher thread, were one left, the time to deliver.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    Sample s{};
    m_in.peek(s);
    EXPECT_EQ(s.data, 0) << subscription << ": a sample arrived after the disconnection";
  }

  // Pull: the in-port fetches on its own.
  RTC::ConnectorProfile prof = conn::profile(
      {in, out}, {{"dataport.dataflow_type", "Pull"}, {"dataport.pull_rate", "200"}});
  const std::string id = conn::connect(in, prof);
  ASSERT_FALSE(id.empty());
  m_out.write(sample(9));
  EXPECT_TRUE(proc::waitUntil([&] {
    Sample s{};
    m_in.peek(s);
    return s.data == 9;
  }));
  EXPECT_EQ(in->disconnect(id.c_str()), RTC::RTC_OK);
}

// Records every sample pushed to it.
class RecordingSink : public POA_RTC::InPortAny {
 public:
  void put(const CORBA::Any& data) override {
    const Sample* s = nullptr;
    if (!(data >>= s)) return;
    std::lock_guard<std::mutex> lock(m_mutex);
    m_got.push_back(s->data);
  }
  std::vector<int> got() {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_got;
  }

 private:
  std::mutex m_mutex;
  std::vector<int> m_got;
};

TEST_F(ConnectionTest, FlushDeliversEachWritersOwnSampleWhenManyWriteAtOnce) {
  auto* sink = new RecordingSink;
  PortableServer::ObjectId_var id = orbtest::rootPoa()->activate_object(sink);
  CORBA::Object_var sinkRef = orbtest::rootPoa()->id_to_reference(id);
  RTC::PortService_ptr out = m_outPort->getPortRef();
  RTC::ConnectorProfile prof = conn::profile({out}, {{"dataport.subscription_type", "Flush"}});
  conn::addObject(prof, "dataport.corba_any.inport_ref", sinkRef);
  ASSERT_FALSE(conn::connect(out, prof).empty());

  constexpr int kWriters = 4;
  constexpr int kEach = 500;
  std::vector<std::thread> writers;
  for (int w = 0; w < kWriters; ++w)
    writers.emplace_back([this, w] {
      for (int i = 0; i < kEach; ++i) m_out.write(sample(w * kEach + i));
    });
  for (auto& t : writers) t.join();

  std::vector<int> got = sink->got();
  std::sort(got.begin(), got.end());
  std::vector<int> expected(kWriters * kEach);
  for (int i = 0; i < kWriters * kEach; ++i) expected[i] = i;
  EXPECT_EQ(got, expected) << "every write delivers its own sample, once";

  m_outPort->disconnectAllForShutdown();
  orbtest::rootPoa()->deactivate_object(id);
  sink->_remove_ref();
}

}  // namespace
