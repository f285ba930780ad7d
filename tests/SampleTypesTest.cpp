// Every sample type of the project's IDL through a pair of port objects in
// one process, over every interface type, and the refusal of a connection
// between ports of different types.

#include <gtest/gtest.h>

#include <chrono>

#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>
#include <vector>

#include "ConnectSupport.h"
#include "OrbFixture.h"
#include "dataport/service/DataInPort.h"
#include "dataport/service/DataOutPort.h"
#include "dataport/port/InPort.h"
#include "dataport/port/OutPort.h"
#include "dataport/buffer/RingBuffer.h"
#include "middleware/runtime/DataFlowComponentBase.h"

namespace {

// A sample of each type whose contents follow from `n`, and how to tell
// them apart.
RTC::TimedLong make(RTC::TimedLong*, int n) {
  // The unnamed pointer only selects the overload, since functions cannot be overloaded on their
  // return type alone. The braces value-initialise the members that are not set here.
  RTC::TimedLong s{};
  s.data = n;
  return s;
}
RTC::TimedDouble make(RTC::TimedDouble*, int n) {
  RTC::TimedDouble s{};
  // The half makes a conversion to an integer on the way show up in the text.
  s.data = n + 0.5;
  return s;
}
RTC::TimedString make(RTC::TimedString*, int n) {
  RTC::TimedString s{};
  // The string member takes ownership of a non-const char* and frees it later, so it needs a copy
  // from string_dup, not the temporary's buffer.
  s.data = CORBA::string_dup(("sample " + std::to_string(n)).c_str());
  return s;
}
RTC::TimedDoubleSeq make(RTC::TimedDoubleSeq*, int n) {
  RTC::TimedDoubleSeq s{};
  // The length grows with n, so a wrong element count shows as well as a wrong value: n = 0 gives
  // one element, n = 2 gives 20, 21 and 22.
  s.data.length(static_cast<CORBA::ULong>(n + 1));
  for (CORBA::ULong i = 0; i < s.data.length(); ++i) s.data[i] = n * 10.0 + i;
  return s;
}
RTC::TimedPose2D make(RTC::TimedPose2D*, int n) {
  RTC::TimedPose2D s{};
  // For n = 2 the fields are 2, -2 and 0.2, so swapped fields do not go unnoticed.
  s.data.x = n;
  s.data.y = -n;
  s.data.heading = n / 10.0;
  return s;
}

std::string text(const RTC::TimedLong& s) { return std::to_string(s.data); }
std::string text(const RTC::TimedDouble& s) { return std::to_string(s.data); }
std::string text(const RTC::TimedString& s) { return static_cast<const char*>(s.data); }
std::string text(const RTC::TimedDoubleSeq& s) {
  std::string out;
  // A comma follows each element, so the text also tells sequences of different length apart.
  for (CORBA::ULong i = 0; i < s.data.length(); ++i) out += std::to_string(s.data[i]) + ",";
  return out;
}
std::string text(const RTC::TimedPose2D& s) {
  return std::to_string(s.data.x) + "/" + std::to_string(s.data.y) + "/" +
         std::to_string(s.data.heading);
}

// What the in-port was given, in order; "SHM" writes on the connection's
// reading thread, the other types on the writer's.
template <class T>
class Recorder : public RTC::OnWrite<T> {
 public:
  void operator()(const T& value) override {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_seen.push_back(text(value));
  }
  std::vector<std::string> seen() {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_seen;
  }
  // What was seen once `n` samples came, or the 5 s wait ended.
  std::vector<std::string> waitFor(std::size_t n) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (seen().size() < n && std::chrono::steady_clock::now() < end)
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    return seen();
  }

 private:
  std::mutex m_mutex;
  std::vector<std::string> m_seen;
};

// A component's worth of ports for one sample type: an out-port feeding an
// in-port, each owned by a component object of its own.
template <class T>
class PortPair {
 public:
  PortPair() {
    for (auto*& owner : m_owners) {
      owner = new RTC::DataFlowComponentBase(nullptr);
      owner->activateObject();
    }
    m_outPort = new RTC::DataOutPort("out", m_out, m_props);
    m_inPort = new RTC::DataInPort("in", m_in, m_props);
    m_outPort->activateObject();
    m_inPort->activateObject();
    m_outPort->setOwner(m_owners[0]->getObjRef());
    m_inPort->setOwner(m_owners[1]->getObjRef());
    m_in.setOnWrite(&recorder);
  }
  ~PortPair() {
    m_outPort->disconnectAllForShutdown();
    m_inPort->disconnectAllForShutdown();
    m_outPort->release();
    m_inPort->release();
    for (auto* owner : m_owners) {
      RTC::deactivateServant(owner, owner->getObjRef());
      RTC::waitServantDrained(owner);
      delete owner;
    }
  }
  RTC::PortService_ptr out() { return m_outPort->getPortRef(); }
  RTC::PortService_ptr in() { return m_inPort->getPortRef(); }
  void write(const T& value) { m_out.write(value); }
  // Until the peer has answered every sample written (a batch
  // connection's write returns before that).
  bool flush() { return m_out.flush(std::chrono::seconds(10)); }

  Recorder<T> recorder;

 private:
  // Both values stand before the ports that are constructed with them, since members are
  // initialised in order of declaration.
  T m_outValue{};
  T m_inValue{};
  RTC::OutPort<T, RTC::RingBuffer> m_out{"out", m_outValue, 8};
  RTC::InPort<T, RTC::RingBuffer> m_in{"in", m_inValue, 64};
  RTC::Properties m_props;
  RTC::DataFlowComponentBase* m_owners[2] = {nullptr, nullptr};
  RTC::DataOutPort* m_outPort = nullptr;
  RTC::DataInPort* m_inPort = nullptr;
};

// Empty, as it only carries the type; the test builds its PortPair itself to get a new one for
// each interface type.
template <class T>
class SampleTypesTest : public ::testing::Test {};

using Types = ::testing::Types<RTC::TimedLong, RTC::TimedDouble, RTC::TimedString,
                               RTC::TimedDoubleSeq, RTC::TimedPose2D>;
TYPED_TEST_SUITE(SampleTypesTest, Types);

TYPED_TEST(SampleTypesTest, SamplesTravelWholeOverEveryInterfaceType) {
  for (const char* interfaceType : {"CORBA_Any", "CORBA_Any_Batch", "SHM"}) {
    SCOPED_TRACE(interfaceType);
    PortPair<TypeParam> ports;
    RTC::ConnectorProfile prof =
        conn::profile({ports.out(), ports.in()}, {{"dataport.interface_type", interfaceType}});
    RTC::ReturnCode_t rc;
    ASSERT_FALSE(conn::connect(ports.out(), prof, &rc).empty())
        << rc << " " << NVUtil::toString(prof.properties, "connector.error");
    std::vector<std::string> expected;
    for (int n = 0; n < 3; ++n) {
      const TypeParam sample = make(static_cast<TypeParam*>(nullptr), n);
      expected.push_back(text(sample));
      ports.write(sample);
    }
    ASSERT_TRUE(ports.flush());
    // The CORBA types deliver inside the write; shared memory on the
    // in-port's reading thread, soon after.
    const bool later = std::string(interfaceType) == "SHM";
    EXPECT_EQ(later ? ports.recorder.waitFor(expected.size()) : ports.recorder.seen(), expected);
  }
}

// Ports of different sample types refuse each other, both ways round, and
// the reason names both types.
TEST(SampleTypeMismatch, IsRefusedNamingBothTypes) {
  PortPair<RTC::TimedDouble> doubles;
  PortPair<RTC::TimedPose2D> poses;
  struct Case {
    RTC::PortService_ptr out;
    RTC::PortService_ptr in;
    const char* outType;
    const char* inType;
  };
  const std::vector<Case> cases{{doubles.out(), poses.in(), "TimedDouble", "TimedPose2D"},
                                {poses.out(), doubles.in(), "TimedPose2D", "TimedDouble"}};
  for (const Case& c : cases) {
    for (const char* interfaceType : {"CORBA_Any", "CORBA_Any_Batch", "SHM"}) {
      SCOPED_TRACE(std::string(c.outType) + " -> " + c.inType + " " + interfaceType);
      RTC::ConnectorProfile prof =
          conn::profile({c.out, c.in}, {{"dataport.interface_type", interfaceType}});
      RTC::ReturnCode_t rc;
      EXPECT_TRUE(conn::connect(c.out, prof, &rc).empty());
      EXPECT_EQ(rc, RTC::BAD_PARAMETER);
      const std::string error = NVUtil::toString(prof.properties, "connector.error");
      EXPECT_NE(error.find(c.outType), std::string::npos) << error;
      EXPECT_NE(error.find(c.inType), std::string::npos) << error;
      EXPECT_EQ(RTC::ConnectorProfileList_var(c.out->get_connector_profiles())->length(), 0u);
      EXPECT_EQ(RTC::ConnectorProfileList_var(c.in->get_connector_profiles())->length(), 0u);
    }
  }
}

}  // namespace
