// Connections between data port objects in one process, through their
// CORBA objects: which connector profiles are accepted, what both ports
// hold afterwards, and that samples flow and stop as the connection says.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <BasicDataType.hh>

#include "ConnectSupport.h"
#include "OrbFixture.h"
#include "ProcessFixture.h"
#include "dataport/service/DataInPort.h"
#include "dataport/service/DataOutPort.h"
#include "dataport/port/InPort.h"
#include "dataport/port/OutPort.h"
#include "dataport/buffer/RingBuffer.h"
#include "middleware/runtime/DataFlowComponentBase.h"
#include "middleware/connection/PortBase.h"

namespace {

using Sample = RTC::TimedLong;

// Keeps the data of every sample written into the in-port, in order of
// arrival. Threads: called on the ORB's and the publishers' threads; read
// from the test's.
class ArrivalLog : public RTC::OnWrite<Sample> {
 public:
  // Only `data` is kept and the time stamp is dropped, so a test that needs `tm` has to look into
  // the in-port itself.
  void operator()(const Sample& value) override {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_data.push_back(value.data);
  }
  // Hands out a copy made under the lock, so the caller can compare it while further samples are
  // still coming in.
  std::vector<int> data() {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_data;
  }
  bool has(int value) {
    std::lock_guard<std::mutex> lock(m_mutex);
    return std::find(m_data.begin(), m_data.end(), value) != m_data.end();
  }
  // Lets one log serve several rounds; without it a value from an earlier round would satisfy
  // has() at once.
  void clear() {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_data.clear();
  }

 private:
  std::mutex m_mutex;
  std::vector<int> m_data;
};

// Two components' worth of ports: A's "out" and B's "in", each owned by a
// component object of its own.
class ConnectionTest : public ::testing::Test {
 protected:
  // The order matters: the owners are activated before their references are taken and given to the
  // ports. The two ports get different owners because two ports of one component are refused as a
  // loop.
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
  // Undoes SetUp from the outside in: first the connections, so that no transfer is started any
  // more, then the ports, then the owners they refer to. The tests may leave connections behind,
  // since both ports are cleared here in any case.
  void TearDown() override {
    m_outPort->disconnectAllForShutdown();
    m_inPort->disconnectAllForShutdown();
    m_outPort->release();
    m_inPort->release();
    for (auto* owner : {m_ownerA, m_ownerB}) {
      RTC::deactivateServant(owner, owner->getObjRef());
      // Deactivating a servant only keeps new requests out, and one that has already begun may
      // still be running in it. Deleting the owner before it has drained would pull the object
      // from under that call.
      RTC::waitServantDrained(owner);
      delete owner;
    }
  }

  std::size_t connections(RTC::PortService_ptr port) {
    // The _var owns the list the call returns and frees it at the end of the statement; the length
    // is copied out before that.
    return RTC::ConnectorProfileList_var(port->get_connector_profiles())->length();
  }

  // Declared ahead of the ports because members are initialised in order of declaration and the
  // ports are built from these two.
  Sample m_outValue{};
  Sample m_inValue{};
  RTC::OutPort<Sample, RTC::RingBuffer> m_out{"out", m_outValue, 8};
  RTC::InPort<Sample, RTC::RingBuffer> m_in{"in", m_inValue, 64};
  ArrivalLog m_arrivals;  // set on "in" by the tests that read it
  RTC::Properties m_props;
  // Raw pointers, because these objects are not ended by a destructor of the fixture: TearDown
  // deletes the owners once drained and gives up the ports through release().
  RTC::DataFlowComponentBase* m_ownerA = nullptr;
  RTC::DataFlowComponentBase* m_ownerB = nullptr;
  RTC::DataOutPort* m_outPort = nullptr;
  RTC::DataInPort* m_inPort = nullptr;
};

// Ties the time stamp to the data, so that a check of both fields shows the sample came through
// whole: sample(7) has `tm.sec` 107 and `data` 7. `data` should not go below -100, or the unsigned
// seconds wrap round.
Sample sample(int data) {
  Sample s{};
  s.tm.sec = static_cast<CORBA::ULong>(100 + data);
  s.data = data;
  return s;
}

// Runs every profile twice, once asked of the out-port and once of the in-port, with the same port
// list both times. Each pass has to end with no connection on either port, because the next one
// expects to find exactly one after connecting.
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
      // The profile is both input and output: after the call it is read again for the data flow
      // and, on refusal, for the "connector.error" entry that was not in it before.
      const std::string id = conn::connect(asked, prof, &rc);
      EXPECT_EQ(rc, c.expected) << c.what;
      if (c.expected == RTC::RTC_OK) {
        EXPECT_FALSE(id.empty()) << c.what;
        EXPECT_EQ(connections(out), 1u) << c.what;
        EXPECT_EQ(connections(in), 1u) << c.what;
        const bool pull = NVUtil::isStringValue(prof.properties, "dataport.dataflow_type", "Pull");
        // A connection is counted on the side that moves the data: a push shows as 1 on the
        // out-port and 0 on the in-port, a pull as 0 and 1. Checking both catches a connection set
        // up in the wrong direction.
        EXPECT_EQ(m_outPort->pushConnectionCount(), pull ? 0u : 1u) << c.what;
        EXPECT_EQ(m_inPort->pullConnectionCount(), pull ? 1u : 0u) << c.what;
        // Either side ends it on both; a second time is an error.
        EXPECT_EQ(asked == out ? in->disconnect(id.c_str()) : out->disconnect(id.c_str()),
                  RTC::RTC_OK);
        // The out-port is asked here in both passes. When the connection was ended through the
        // in-port just before, this refusal shows that the end had reached the out-port too.
        EXPECT_EQ(out->disconnect(id.c_str()), RTC::BAD_PARAMETER);
      } else {
        EXPECT_GE(NVUtil::find_index(prof.properties, "connector.error"), 0) << c.what;
      }
      // Checked after accepted and refused profiles alike. The profile lists and the transfer
      // counts are looked at separately, so a profile removed without its transfer, or the
      // reverse, would show.
      EXPECT_EQ(connections(out), 0u) << c.what;
      EXPECT_EQ(connections(in), 0u) << c.what;
      EXPECT_EQ(m_outPort->pushConnectionCount(), 0u) << c.what;
      EXPECT_EQ(m_inPort->pullConnectionCount(), 0u) << c.what;
    }
  }
}

// Mistakes in which ports are named rather than in the properties, which are left empty
// throughout. Each case builds its own profile, because connecting writes into it.
TEST_F(ConnectionTest, StructuralMistakesAreRefused) {
  RTC::PortService_ptr out = m_outPort->getPortRef();
  RTC::PortService_ptr in = m_inPort->getPortRef();
  RTC::ReturnCode_t rc = RTC::RTC_OK;

  RTC::ConnectorProfile none = conn::profile({}, {});
  conn::connect(out, none, &rc);
  EXPECT_EQ(rc, RTC::BAD_PARAMETER);

  // The asked port has to be in the list itself: here the out-port is asked about a profile that
  // names only the in-port.
  RTC::ConnectorProfile notMine = conn::profile({in}, {});
  conn::connect(out, notMine, &rc);
  EXPECT_EQ(rc, RTC::BAD_PARAMETER);

  // Pushing with nowhere to push to.
  RTC::ConnectorProfile alone = conn::profile({out}, {});
  conn::connect(out, alone, &rc);
  EXPECT_EQ(rc, RTC::BAD_PARAMETER);

  // Two ports of one component: the output would come back into it.
  m_inPort->setOwner(m_ownerA->getObjRef());
  // The same two ports with the same empty properties are accepted in the test above, so it is the
  // shared owner alone that is refused. That is why the code is PRECONDITION_NOT_MET and not
  // BAD_PARAMETER.
  RTC::ConnectorProfile loop = conn::profile({out, in}, {});
  conn::connect(out, loop, &rc);
  EXPECT_EQ(rc, RTC::PRECONDITION_NOT_MET);
  EXPECT_EQ(connections(out), 0u);
  EXPECT_EQ(connections(in), 0u);
}

// After a disconnection a written sample must not arrive. Its absence is
// shown by a marker that must: a new connection of the same kind into the
// same in-port carries a later sample, and once that marker is in, the
// sample written in between is not. A publisher left running by the ended
// connection would have had that sample before the marker's connection
// even existed.
TEST_F(ConnectionTest, SamplesFlowWhileConnectedAndStopAfter) {
  RTC::PortService_ptr out = m_outPort->getPortRef();
  RTC::PortService_ptr in = m_inPort->getPortRef();
  ArrivalLog& arrivals = m_arrivals;
  // Set before the first connection is made, so that no arrival can slip past the log.
  m_in.setOnWrite(&arrivals);
  for (const char* subscription : {"Flush", "New", "Periodic"}) {
    SCOPED_TRACE(subscription);
    // Each round expects exactly 7 and 9. The 9 left from the round before would let the wait for
    // the marker end before the new one had come.
    arrivals.clear();
    const conn::Props props{{"dataport.subscription_type", subscription},
                            {"dataport.push_rate", "200"}};
    RTC::ConnectorProfile prof = conn::profile({out, in}, props);
    const std::string id = conn::connect(out, prof);
    ASSERT_FALSE(id.empty());
    m_out.write(sample(7));
    // Arrival may come some time after write() returns, depending on the subscription, so the
    // buffer is polled. Both fields are compared: 107 is the 100 + 7 that sample() puts in.
    EXPECT_TRUE(proc::waitUntil([&] {
      Sample s{};
      m_in.peek(s);
      return s.data == 7 && s.tm.sec == 107u;
    }));
    ASSERT_EQ(out->disconnect(id.c_str()), RTC::RTC_OK);
    m_out.write(sample(8));  // must not arrive: its connection has ended

    RTC::ConnectorProfile markerProf = conn::profile({out, in}, props);
    const std::string markerId = conn::connect(out, markerProf);
    ASSERT_FALSE(markerId.empty());
    m_out.write(sample(9));  // the marker: must arrive
    EXPECT_TRUE(proc::waitUntil([&] { return arrivals.has(9); })) << "the marker never arrived";
    ASSERT_EQ(out->disconnect(markerId.c_str()), RTC::RTC_OK);
    // Compares the whole log, which also rules out a sample delivered twice: {7, 7, 9} would fail
    // just as {7, 8, 9} would.
    EXPECT_EQ(arrivals.data(), (std::vector<int>{7, 9}))
        << "a sample arrived after its connection had ended";
  }
  // The log is consulted only for the push subscriptions; the pull part below reads the in-port
  // through peek().
  m_in.setOnWrite(nullptr);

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

// The bytes `value` takes in a message.
template <class T>
std::size_t marshalled(const T& value) {
  // Writes the value into a scratch stream with the ORB's own marshalling operators and takes the
  // resulting length. The figure therefore includes length fields and alignment padding, which
  // adding up string sizes would miss.
  cdrMemoryStream stream;
  value >>= stream;
  return stream.bufSize();
}

// `count` properties "test.N" holding `value`.
conn::Props many(std::size_t count, const std::string& value = "v") {
  conn::Props props;
  // The index keeps the names distinct: many(3) yields "test.0", "test.1" and "test.2", all with
  // the same value.
  for (std::size_t i = 0; i < count; ++i) props.emplace_back("test." + std::to_string(i), value);
  return props;
}

// Hostile or odd values, each asked of either port: refused ones come back
// with their code and a "connector.error" naming what was wrong, and leave
// nothing connected on either port; accepted ones connect both.
TEST_F(ConnectionTest, HostileProfilesAreRefusedWithTheirReasonAndLeaveNothingBehind) {
  using Edit = std::function<void(RTC::ConnectorProfile&)>;
  // `props` covers what can be said in strings and `edit` the rest, such as a long connector name.
  // `error` is looked at only after a refusal, so accepted cases may fill it or leave it empty.
  struct Case {
    std::string what;
    conn::Props props;
    Edit edit;  // changes the profile beyond its string properties
    RTC::ReturnCode_t expected;
    std::string error;  // part of "connector.error" when refused
  };
  std::vector<Case> cases;
  // An empty function, which the loop tests for before calling; calling it would throw
  // std::bad_function_call.
  const Edit none;
  // Being a positive number is not enough: 1e-300 and 1e7 are refused while 0.01 and 100 pass, so
  // the accepted range has a lower and an upper bound. "nan" deserves its own entry because it
  // compares false with any bound.
  for (const char* rate : {"1e-300", "0", "-1", "nan", "inf", "1e7", "abc", "0.01", "100"}) {
    const bool good = std::string(rate) == "0.01" || std::string(rate) == "100";
    const RTC::ReturnCode_t rc = good ? RTC::RTC_OK : RTC::BAD_PARAMETER;
    cases.push_back({std::string("push rate ") + rate,
                     {{"dataport.subscription_type", "Periodic"}, {"dataport.push_rate", rate}},
                     none, rc, "dataport.push_rate"});
    cases.push_back({std::string("pull rate ") + rate,
                     {{"dataport.dataflow_type", "Pull"}, {"dataport.pull_rate", rate}}, none, rc,
                     "dataport.pull_rate"});
  }
  for (const char* name : {"dataport.buffer.length", "dataport.batch.max"}) {
    // 1099511627776 is 2 to the power of 40. Its low 32 bits are all zero, so a count cut down to
    // 32 bits before the check would be seen as 0 and not as too large.
    for (const char* count : {"0", "-1", "1099511627776", "x", "1", "4096"}) {
      const bool good = std::string(count) == "1" || std::string(count) == "4096";
      cases.push_back({std::string(name) + " " + count, {{name, count}}, none,
                       good ? RTC::RTC_OK : RTC::BAD_PARAMETER, name});
    }
  }
  for (const char* policy : {"block", "drop_oldest", "maybe"}) {
    const bool good = std::string(policy) != "maybe";
    cases.push_back({std::string("full policy ") + policy,
                     {{"dataport.buffer.full_policy", policy}}, none,
                     good ? RTC::RTC_OK : RTC::BAD_PARAMETER, "dataport.buffer.full_policy"});
  }
  // Taken from PortBase, so the cases built on them move with the limits. The plain numbers below
  // do not: 200 properties must stay within the count limit, and 70,000 bytes must stay above the
  // size limit, if either is changed.
  const std::size_t maxProperties = RTC::PortBase::kMaxConnectorProperties;
  const std::size_t maxBytes = RTC::PortBase::kMaxConnectorBytes;
  cases.push_back({"200 small properties", many(200), none, RTC::RTC_OK, ""});
  cases.push_back({"as many properties as allowed", many(maxProperties), none, RTC::RTC_OK, ""});
  // Together with the case before it this pins the limit to the exact count: the maximum itself
  // passes and one more does not.
  cases.push_back({"one property too many", many(maxProperties + 1), none, RTC::BAD_PARAMETER,
                   "properties"});
  cases.push_back({"10,000 properties", many(10000), none, RTC::BAD_PARAMETER, "properties"});
  // Close under the cap: what the ports add on the way must not push it over.
  cases.push_back({"a value just under the cap", {{"test.big", std::string(maxBytes - 1024, 'x')}},
                   none, RTC::RTC_OK, ""});
  cases.push_back({"a 70 KB value", {{"test.big", std::string(70000, 'x')}}, none,
                   RTC::BAD_PARAMETER, "bytes"});
  // 140 values of 500 characters make 70,000 bytes. Neither the count nor a single value is too
  // large, as 200 properties are accepted above, so the refusal has to come from the sum and names
  // "bytes".
  cases.push_back({"many values of 70 KB in all", many(140, std::string(500, 'x')), none,
                   RTC::BAD_PARAMETER, "bytes"});
  // Not a string, so a limit that added up only the string values would let it through.
  cases.push_back({"a 70 KB octet sequence", {},
                   [](RTC::ConnectorProfile& prof) {
                     CORBA::OctetSeq octets;
                     octets.length(70000);
                     std::fill(octets.get_buffer(), octets.get_buffer() + octets.length(), 1);
                     const CORBA::ULong n = prof.properties.length();
                     // The index was taken before growing the sequence, so `n` is the new last
                     // slot and the entries already there keep their places.
                     prof.properties.length(n + 1);
                     // The sequence element takes ownership of the pointer and frees it later,
                     // which is why it gets a duplicate and not the literal.
                     prof.properties[n].name = CORBA::string_dup("test.octets");
                     // Inserting the sequence by reference copies it into the Any, so the local
                     // one may end with this function.
                     prof.properties[n].value <<= octets;
                   },
                   RTC::BAD_PARAMETER, "bytes"});
  // The name lies outside the properties altogether; its case requires the size limit to cover the
  // profile as a whole.
  cases.push_back({"a 70 KB connector name", {},
                   [](RTC::ConnectorProfile& prof) {
                     prof.name = CORBA::string_dup(std::string(70000, 'n').c_str());
                   },
                   RTC::BAD_PARAMETER, "bytes"});

  RTC::PortService_ptr out = m_outPort->getPortRef();
  RTC::PortService_ptr in = m_inPort->getPortRef();
  for (const Case& c : cases) {
    for (RTC::PortService_ptr asked : {out, in}) {
      SCOPED_TRACE(c.what + (asked == out ? ", asking out" : ", asking in"));
      // Built afresh for each port asked, since connecting and `edit` both change the profile.
      RTC::ConnectorProfile prof = conn::profile({out, in}, c.props);
      if (c.edit) c.edit(prof);
      RTC::ReturnCode_t rc = RTC::RTC_OK;
      const std::string id = conn::connect(asked, prof, &rc);
      EXPECT_EQ(rc, c.expected);
      // Goes by the actual result and not by the expected one, so a profile accepted by mistake is
      // still disconnected and does not spoil the cases after it.
      if (rc == RTC::RTC_OK) {
        EXPECT_EQ(connections(out), 1u);
        EXPECT_EQ(connections(in), 1u);
        EXPECT_EQ(out->disconnect(id.c_str()), RTC::RTC_OK);
      } else {
        // Ends the test when the entry is missing, because the lines below read the reason out of
        // it.
        ASSERT_TRUE(NVUtil::isString(prof.properties, "connector.error"));
        const std::string error = NVUtil::toString(prof.properties, "connector.error");
        EXPECT_NE(error.find(c.error), std::string::npos) << error;
      }
      EXPECT_EQ(connections(out), 0u);
      EXPECT_EQ(connections(in), 0u);
      EXPECT_EQ(m_outPort->pushConnectionCount(), 0u);
      EXPECT_EQ(m_inPort->pullConnectionCount(), 0u);
    }
  }
}

// A port keeps connections only while their profiles fit its budget: the
// one past it is refused with OUT_OF_RESOURCES and leaves nothing behind,
// both full ports' profiles (statistics included) still fit in one message
// together, and ending connections makes room again.
TEST_F(ConnectionTest, APortKeepsOnlyAsManyConnectionsAsFitInOneMessage) {
  constexpr std::size_t kMessageLimit = 1 << 20;
  RTC::PortService_ptr out = m_outPort->getPortRef();
  RTC::PortService_ptr in = m_inPort->getPortRef();
  // Two extremes: large values, which use up the budget with few connections, and empty ones,
  // where many small profiles and their statistics add up. 60,000 bytes are chosen below the size
  // at which a single profile is refused for itself.
  for (const std::size_t valueBytes : {std::size_t{60000}, std::size_t{0}}) {
    SCOPED_TRACE("values of " + std::to_string(valueBytes) + " bytes");
    // A setting of its own each: the port refuses identical connections.
    auto propsFor = [valueBytes](std::size_t copy) {
      return conn::Props{{"test.value", std::string(valueBytes, 'x')},
                         {"dataport.test.copy", std::to_string(copy)}};
    };
    std::vector<std::string> ids;
    RTC::ConnectorProfile refused;
    RTC::ReturnCode_t rc = RTC::RTC_OK;
    // Connects until the first refusal. The bound still allows one attempt when kMaxConnections
    // are held; should that one be accepted as well, the loop ends with RTC_OK and the check after
    // it fails instead of running on for ever.
    while (rc == RTC::RTC_OK && ids.size() <= RTC::PortBase::kMaxConnections) {
      RTC::ConnectorProfile prof = conn::profile({out, in}, propsFor(ids.size()));
      // Takes turns between the ports, even counts asking the out-port and odd ones the in-port,
      // so both ways in are held to the budget.
      const std::string id = conn::connect(ids.size() % 2 == 0 ? out : in, prof, &rc);
      if (rc == RTC::RTC_OK) {
        ids.push_back(id);
        m_out.write(sample(static_cast<int>(ids.size())));  // statistics to report
      } else {
        // Kept outside the loop because its error text and its size are needed below.
        refused = prof;
      }
    }
    EXPECT_EQ(rc, RTC::OUT_OF_RESOURCES);
    const std::string error = NVUtil::toString(refused.properties, "connector.error");
    EXPECT_NE(error.find("connection profiles"), std::string::npos) << error;
    // Far more than one: the budget is the whole profile's, not one connection's.
    const std::size_t perConnection = marshalled(refused) + RTC::PortBase::kConnectionStatsBytes;
    EXPECT_GE(ids.size(), RTC::PortBase::kMaxConnectionsBytes / perConnection / 2);
    EXPECT_EQ(connections(out), ids.size());
    EXPECT_EQ(connections(in), ids.size());
    EXPECT_EQ(m_outPort->pushConnectionCount(), ids.size());

    // The _var frees the returned profile only at the end of the full statement, so it is still
    // there while its bytes are counted.
    const std::size_t outBytes = marshalled(RTC::PortProfile_var(out->get_port_profile()).in());
    const std::size_t inBytes = marshalled(RTC::PortProfile_var(in->get_port_profile()).in());
    EXPECT_LE(marshalled(RTC::ConnectorProfileList_var(out->get_connector_profiles()).in()),
              RTC::PortBase::kMaxConnectionsBytes);
    EXPECT_LT(outBytes + inBytes, kMessageLimit);

    ASSERT_EQ(out->disconnect(ids.back().c_str()), RTC::RTC_OK);
    // Uses the very setting of the connection just ended. With five ids the last was made with
    // copy 4, and 5 - 1 gives 4 again, so the port must have forgotten it or it would be refused
    // as identical.
    RTC::ConnectorProfile again = conn::profile({out, in}, propsFor(ids.size() - 1));
    const std::string id = conn::connect(in, again, &rc);
    EXPECT_EQ(rc, RTC::RTC_OK);
    // Asked of the out-port alone, yet both must end up empty; the second round of values depends
    // on that.
    EXPECT_EQ(out->disconnect_all(), RTC::RTC_OK);
    EXPECT_EQ(connections(out), 0u);
    EXPECT_EQ(connections(in), 0u);
  }
}

// Records every sample pushed to it.
class RecordingSink : public POA_RTC::InPortAny {
 public:
  void put(const CORBA::Any& data) override {
    // After extraction the pointer refers to memory the Any still owns, so the data is copied out
    // before returning.
    const Sample* s = nullptr;
    // Anything but a sample is dropped without an error and would show up as a number missing from
    // the final comparison.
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

// Four writers share one out-port whose pushes go to a bare servant instead of an in-port, so that
// each single delivery can be counted.
TEST_F(ConnectionTest, FlushDeliversEachWritersOwnSampleWhenManyWriteAtOnce) {
  // The servant is reference counted: the one from `new` belongs to this test, and activating it
  // lets the POA hold its own.
  auto* sink = new RecordingSink;
  PortableServer::ObjectId_var id = orbtest::rootPoa()->activate_object(sink);
  CORBA::Object_var sinkRef = orbtest::rootPoa()->id_to_reference(id);
  RTC::PortService_ptr out = m_outPort->getPortRef();
  // Only the out-port is listed, which on its own is refused as having nowhere to push to. The
  // object reference added next is the destination that makes it acceptable.
  RTC::ConnectorProfile prof = conn::profile({out}, {{"dataport.subscription_type", "Flush"}});
  conn::addObject(prof, "dataport.corba_any.inport_ref", sinkRef);
  ASSERT_FALSE(conn::connect(out, prof).empty());

  constexpr int kWriters = 4;
  constexpr int kEach = 500;
  std::vector<std::thread> writers;
  for (int w = 0; w < kWriters; ++w)
    writers.emplace_back([this, w] {
      // Gives every writer its own range, writer 2 for example 1000 to 1499, so all 2000 values
      // differ and a lost or doubled one can be told.
      for (int i = 0; i < kEach; ++i) m_out.write(sample(w * kEach + i));
    });
  for (auto& t : writers) t.join();

  // Read straight after the joins without waiting: with "Flush" a sample has to be delivered by
  // the time its write() returns.
  std::vector<int> got = sink->got();
  // The order between threads is open, so only the sorted values are compared.
  std::sort(got.begin(), got.end());
  std::vector<int> expected(kWriters * kEach);
  for (int i = 0; i < kWriters * kEach; ++i) expected[i] = i;
  EXPECT_EQ(got, expected) << "every write delivers its own sample, once";

  // Ended before the sink is deactivated, so that no push is aimed at an object that is no longer
  // served.
  m_outPort->disconnectAllForShutdown();
  orbtest::rootPoa()->deactivate_object(id);
  // Gives back the reference from `new`; the servant deletes itself when the last one is gone.
  sink->_remove_ref();
}

}  // namespace
