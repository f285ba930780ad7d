// Loops of push connections between real component processes: which ones
// connect refuses, that the processes stay up, and that a sample then
// passes through each of them exactly once.

#include <gtest/gtest.h>

#include "BatchSupport.h"
#include "ConnectSupport.h"
#include "FaultSupport.h"
#include "OrbFixture.h"
#include "ProcessFixture.h"

namespace {

class LoopProcessTest : public fault::ComponentTest {};

// A push connection from `out` to the in-port `in`, through both ports.
RTC::ReturnCode_t connectPorts(RTC::PortService_ptr out, RTC::PortService_ptr in,
                               const conn::Props& props, std::string* error, std::string* id) {
  RTC::ConnectorProfile prof = conn::profile({out, in}, props);
  RTC::ReturnCode_t rc;
  *id = conn::connect(out, prof, &rc);
  *error = NVUtil::toString(prof.properties, "connector.error");
  return rc;
}

TEST_F(LoopProcessTest, ConnectRefusesLoopsMadeOnlyOfFlushHops) {
  RTC::RTObject_var a;
  proc::Process procA = startComponent("a", a);
  ASSERT_FALSE(CORBA::is_nil(a)) << procA.err();
  RTC::RTObject_var b;
  proc::Process procB = startComponent("b", b, {}, "Tavrin1.rtc");
  ASSERT_FALSE(CORBA::is_nil(b)) << procB.err();
  RTC::PortService_var aIn = conn::findPort(a, "in");
  RTC::PortService_var aOut = conn::findPort(a, "out");
  RTC::PortService_var bIn = conn::findPort(b, "in");
  RTC::PortService_var bOut = conn::findPort(b, "out");

  struct Case {
    const char* what;
    const char* firstHop;   // A.out -> B.in subscription ("" for none)
    const char* closing;    // the subscription or interface of the connection tried last
    bool bareSelf;          // the last connection is A.out -> A.in's bare reference
    RTC::ReturnCode_t expected;
  };
  const std::vector<Case> cases{
      {"bare self-loop, Flush", "", "Flush", true, RTC::PRECONDITION_NOT_MET},
      {"bare self-loop, batch", "", "Batch", true, RTC::PRECONDITION_NOT_MET},
      {"A -> B -> A, all Flush", "Flush", "Flush", false, RTC::PRECONDITION_NOT_MET},
      {"A -> B -> A, batch then Flush", "Batch", "Flush", false, RTC::PRECONDITION_NOT_MET},
      {"A -> B -> A, one New hop", "New", "Flush", false, RTC::RTC_OK},
      {"A -> B -> A, closed by a New hop", "Flush", "New", false, RTC::RTC_OK},
  };
  auto props = [](const std::string& kind) -> conn::Props {
    if (kind == "Batch") return {{"dataport.interface_type", "CORBA_Any_Batch"}};
    return {{"dataport.subscription_type", kind}};
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::string firstId;
    std::string error;
    if (*c.firstHop != '\0') {
      ASSERT_EQ(connectPorts(aOut, bIn, props(c.firstHop), &error, &firstId), RTC::RTC_OK) << error;
    }
    std::string lastId;
    RTC::ReturnCode_t rc;
    if (c.bareSelf) {
      const bool batch = std::string(c.closing) == "Batch";
      CORBA::Object_var self;
      if (batch) {
        self = batchtest::openBatchInPort(aIn);
      } else {
        self = conn::openInPort(aIn);
      }
      conn::Props p = props(c.closing);
      p.push_back({"dataport.dataflow_type", "Push"});
      RTC::ConnectorProfile prof = conn::profile({aOut}, p);
      conn::addObject(prof, batch ? "dataport.corba_any_batch.inport_ref" : "dataport.corba_any.inport_ref",
                      self);
      lastId = conn::connect(aOut, prof, &rc);
      error = NVUtil::toString(prof.properties, "connector.error");
    } else {
      rc = connectPorts(bOut, aIn, props(c.closing), &error, &lastId);
    }
    EXPECT_EQ(rc, c.expected) << error;
    if (c.expected == RTC::PRECONDITION_NOT_MET) {
      EXPECT_NE(error.find("loop"), std::string::npos) << error;
    }
    // Nothing of a refused connection is left, and both processes serve.
    aOut->disconnect_all();
    bOut->disconnect_all();
    aIn->disconnect_all();
    EXPECT_EQ(RTC::ConnectorProfileList_var(aOut->get_connector_profiles())->length(), 0u);
    EXPECT_TRUE(procA.running());
    EXPECT_TRUE(procB.running());
  }
  // With the loops refused, a sample still passes through once: A -> B
  // stays connected beside the refused way back, and a recording sink hangs
  // off B. Every hop is Flush, so each put returns only once its sample has
  // gone all the way (trace lines included); the counts are final then.
  std::string id;
  std::string error;
  ASSERT_EQ(connectPorts(aOut, bIn, props("Flush"), &error, &id), RTC::RTC_OK) << error;
  ASSERT_EQ(connectPorts(bOut, aIn, props("Flush"), &error, &id), RTC::PRECONDITION_NOT_MET)
      << error;
  fault::RecordingSink* sink = newSink();
  ASSERT_FALSE(subscribe(bOut, sink->ref()).empty());
  RTC::InPortAny_var in = conn::openInPort(aIn);
  for (long n = 1; n <= 2; ++n) {
    SCOPED_TRACE("after sample " + std::to_string(n));
    in->put(conn::sample(1, 0, static_cast<CORBA::Long>(6 + n)));
    EXPECT_TRUE(fault::isRun(sink->data(), 7, n));
    EXPECT_EQ(fault::countPrefixed(procA.out(), fault::kTrace), static_cast<std::size_t>(n));
    EXPECT_EQ(fault::countPrefixed(procB.out(), fault::kTrace), static_cast<std::size_t>(n));
  }
  EXPECT_TRUE(procA.running());
  EXPECT_TRUE(procB.running());
}

}  // namespace
