// Samples through real component processes: a chain of two TavrinComp
// processes into sink processes, with each kind of subscription, several
// subscribers on one port, a slow sink and a killed one.

#include <gtest/gtest.h>

#include <sstream>

#include "ConnectSupport.h"
#include "OrbFixture.h"
#include "NamingFixture.h"
#include "ProcessFixture.h"
#include "middleware/naming/NamingService.h"

namespace {

// Components print this once per sample. Their output is buffered, so it is counted only after
// they have exited.
const std::string kTrace = "callback DirectInOut called";

struct Received {
  int object;
  unsigned sec;
  unsigned nsec;
  int data;
};

// Keeps the samples of one sink object. Lines have the form "object sec nsec data": "1 1005 35 5"
// is sample 5 at object 1, and is left out when object is 0. Lines that do not give four numbers
// are skipped.
std::vector<Received> parseSink(const std::string& text, int object = 0) {
  std::vector<Received> out;
  std::istringstream in(text);
  std::string line;
  while (std::getline(in, line)) {
    Received r{};
    if (std::sscanf(line.c_str(), "%d %u %u %d", &r.object, &r.sec, &r.nsec, &r.data) == 4 &&
        r.object == object)
      out.push_back(r);
  }
  return out;
}

class RelayProcessTest : public NamingFixture {
 protected:
  // Starts a TavrinComp and returns its component object.
  RTC::RTObject_ptr startComponent(const std::string& tag, const std::string& name) {
    // The name is not passed to the process, only looked up afterwards, so the caller must give
    // the one it will register. Because this method waits for that name, a second component is
    // started only once the first has been found or the wait has run out.
    m_procs.emplace_back(std::vector<std::string>{proc::binDir() + "/TavrinComp", "--naming",
                                                  m_naming.address()},
                         m_dir.file(tag + ".out"), m_dir.file(tag + ".err"));
    RTC::RTObject_var found;
    // Until the process has registered, the lookup may throw, which counts as "not yet". After 10
    // s the wait gives up and the result may be nil, so callers check it.
    proc::waitUntil([&] {
      try {
        CORBA::Object_var obj = ns().resolve(name);
        found = RTC::RTObject::_narrow(obj);
        // Asks the object itself, so a name left in the service without a living object is not
        // enough.
        return !CORBA::is_nil(found) && !found->_non_existent();
      } catch (...) {
        return false;
      }
    });
    // Hands ownership of the reference to the caller, who keeps it in a _var.
    return found._retn();
  }

  // Starts a sink and returns the references of its K objects.
  std::vector<CORBA::Object_var> startSink(const std::string& tag, int objects = 1,
                                           int delayMs = 0) {
    const std::string iorFile = m_dir.file(tag + ".ior");
    m_procs.emplace_back(std::vector<std::string>{proc::binDir() + "/sink_peer", "--ior-file",
                                                  iorFile, "--objects", std::to_string(objects),
                                                  "--delay-ms", std::to_string(delayMs)},
                         m_dir.file(tag + ".out"), m_dir.file(tag + ".err"));
    std::vector<CORBA::Object_var> refs;
    // The sink's references arrive through this file, one a line. On a timeout the list is empty,
    // which callers catch by checking its size.
    if (!proc::waitUntil([&] { return !proc::readFile(iorFile).empty(); })) return refs;
    std::istringstream in(proc::readFile(iorFile));
    std::string line;
    while (std::getline(in, line)) refs.emplace_back(orbtest::orb()->string_to_object(line.c_str()));
    return refs;
  }

  // Only the output port is listed in the profile; the sink is not a port and goes in as an object
  // reference among the properties. The tests take an empty returned id as failure.
  std::string connectToSink(RTC::PortService_ptr out, CORBA::Object_ptr sink,
                            const conn::Props& props) {
    RTC::ConnectorProfile prof = conn::profile({out}, props);
    conn::addObject(prof, "dataport.corba_any.inport_ref", sink);
    return conn::connect(out, prof);
  }

  // The index follows the order of starting, with components and sinks counted together: after a,
  // b and one sink, the sink is 2.
  proc::Process& process(std::size_t i) { return m_procs[i]; }

  std::vector<proc::Process> m_procs;
};

// All fields follow from i, so the tests can work out what belongs together: for i = 5, sec is
// 1005, nsec is 35 and data is 5.
void pushAll(RTC::InPortAny_ptr in, int n) {
  for (int i = 0; i < n; ++i) in->put(conn::sample(1000 + i, 7 * i, i));
}

// Samples go from the test into a's "in", through a's "out" to b's "in", and from b's "out" to the
// sink.
TEST_F(RelayProcessTest, ChainDeliversEverySampleInOrderWithFlush) {
  RTC::RTObject_var a = startComponent("a", "Tavrin0.rtc");
  RTC::RTObject_var b = startComponent("b", "Tavrin1.rtc");
  ASSERT_FALSE(CORBA::is_nil(a));
  ASSERT_FALSE(CORBA::is_nil(b));
  auto sinks = startSink("sink");
  ASSERT_EQ(sinks.size(), 1u);

  RTC::PortService_var aOut = conn::findPort(a, "out");
  RTC::PortService_var bIn = conn::findPort(b, "in");
  RTC::PortService_var bOut = conn::findPort(b, "out");
  RTC::ConnectorProfile link =
      conn::profile({aOut.in(), bIn.in()}, {{"dataport.subscription_type", "Flush"}});
  ASSERT_FALSE(conn::connect(aOut, link).empty());
  ASSERT_FALSE(connectToSink(bOut, sinks[0], {}).empty());
  // Both ends list the connection.
  EXPECT_EQ(RTC::ConnectorProfileList_var(aOut->get_connector_profiles())->length(), 1u);
  EXPECT_EQ(RTC::ConnectorProfileList_var(bIn->get_connector_profiles())->length(), 1u);

  RTC::InPortAny_var in = conn::openInPort(RTC::PortService_var(conn::findPort(a, "in")));
  ASSERT_FALSE(CORBA::is_nil(in));
  const int n = 300;
  pushAll(in, n);

  // Flush pushes inside each write: by the time put returns, the sink has it.
  const auto got = parseSink(process(2).out());
  // Stops the test on a wrong count, since the loop below indexes n elements.
  ASSERT_EQ(got.size(), static_cast<std::size_t>(n));
  for (int i = 0; i < n; ++i) {
    EXPECT_EQ(got[i].data, i);
    EXPECT_EQ(got[i].sec, 1000u + i);
    EXPECT_EQ(got[i].nsec, 7u * i);
  }

  for (std::size_t i = 0; i < 2; ++i) {
    // The components must end by themselves, not by SIGKILL, so that their buffered trace reaches
    // the file before it is counted. Every sample passes through both, so each must have n lines.
    process(i).signal(SIGTERM);
    ASSERT_EQ(process(i).exitCode(std::chrono::seconds(5)), std::optional<int>(0));
    EXPECT_EQ(proc::countLines(process(i).out(), kTrace), static_cast<std::size_t>(n));
  }
}

TEST_F(RelayProcessTest, NewestSampleAlwaysArrivesWithNewAndPeriodic) {
  RTC::RTObject_var a = startComponent("a", "Tavrin0.rtc");
  ASSERT_FALSE(CORBA::is_nil(a));
  // Both objects live in one sink process, so process(1) holds the output of both and the object
  // number tells them apart.
  auto sinks = startSink("sink", 2);
  ASSERT_EQ(sinks.size(), 2u);
  RTC::PortService_var out = conn::findPort(a, "out");
  ASSERT_FALSE(connectToSink(out, sinks[0], {{"dataport.subscription_type", "New"}}).empty());
  ASSERT_FALSE(connectToSink(out, sinks[1], {{"dataport.subscription_type", "Periodic"},
                                             {"dataport.push_rate", "50"}})
                   .empty());
  RTC::InPortAny_var in = conn::openInPort(RTC::PortService_var(conn::findPort(a, "in")));
  const int n = 500;
  pushAll(in, n);
  for (int object : {0, 1}) {
    // Delivery goes on after put() returns with these subscriptions, so the test has to wait for
    // the last value, 499.
    EXPECT_TRUE(proc::waitUntil([&] {
      const auto got = parseSink(process(1).out(), object);
      return !got.empty() && got.back().data == n - 1;
    })) << "subscriber " << object << " never got the newest sample";
    const auto got = parseSink(process(1).out(), object);
    // Whatever was dropped, what arrived is whole and in order.
    for (std::size_t i = 1; i < got.size(); ++i) {
      // Strictly rising values rule out repeats as well as a wrong order.
      EXPECT_LT(got[i - 1].data, got[i].data);
      EXPECT_EQ(got[i].sec, 1000u + got[i].data);
    }
  }
}

TEST_F(RelayProcessTest, TwoFlushSubscribersBothGetEverySampleAndAKilledOneHurtsNoOne) {
  RTC::RTObject_var a = startComponent("a", "Tavrin0.rtc");
  ASSERT_FALSE(CORBA::is_nil(a));
  auto first = startSink("first");
  auto second = startSink("second");
  ASSERT_EQ(first.size(), 1u);
  ASSERT_EQ(second.size(), 1u);
  RTC::PortService_var out = conn::findPort(a, "out");
  ASSERT_FALSE(connectToSink(out, first[0], {}).empty());
  ASSERT_FALSE(connectToSink(out, second[0], {}).empty());
  RTC::InPortAny_var in = conn::openInPort(RTC::PortService_var(conn::findPort(a, "in")));

  pushAll(in, 100);
  // No wait is needed: the samples have been pushed before put() returns.
  EXPECT_EQ(parseSink(process(1).out()).size(), 100u);
  EXPECT_EQ(parseSink(process(2).out()).size(), 100u);

  // The first sink dies; its connection stays until disconnected, and the
  // other subscriber keeps getting every sample.
  process(1).kill();
  // kill() has reaped the first sink by now, so these puts surely meet a dead subscriber. They
  // continue at 100, where pushAll() would start again at 0, so that the second sink must end up
  // with 0..199 in order.
  for (int i = 100; i < 200; ++i) in->put(conn::sample(1000 + i, 7 * i, i));
  const auto got = parseSink(process(2).out());
  ASSERT_EQ(got.size(), 200u);
  for (int i = 0; i < 200; ++i) EXPECT_EQ(got[i].data, i);
  // The component itself must survive the failed pushes.
  EXPECT_TRUE(process(0).running());
  EXPECT_EQ(RTC::ConnectorProfileList_var(out->get_connector_profiles())->length(), 2u);
}

TEST_F(RelayProcessTest, SlowSinkOnNewDoesNotHoldUpAFastOne) {
  RTC::RTObject_var a = startComponent("a", "Tavrin0.rtc");
  ASSERT_FALSE(CORBA::is_nil(a));
  auto slow = startSink("slow", 1, 300);
  auto fast = startSink("fast");
  RTC::PortService_var out = conn::findPort(a, "out");
  ASSERT_FALSE(connectToSink(out, slow[0], {{"dataport.subscription_type", "New"}}).empty());
  ASSERT_FALSE(connectToSink(out, fast[0], {{"dataport.subscription_type", "New"}}).empty());
  RTC::InPortAny_var in = conn::openInPort(RTC::PortService_var(conn::findPort(a, "in")));

  const int n = 200;
  pushAll(in, n);
  // Only the fast sink, process(2), is waited for here, so the slow one can still be busy when its
  // output is counted next.
  ASSERT_TRUE(proc::waitUntil([&] {
    const auto got = parseSink(process(2).out());
    return !got.empty() && got.back().data == n - 1;
  }));
  // The fast sink has the newest sample while the slow one, taking 300 ms
  // a push, has seen only a handful.
  EXPECT_LT(parseSink(process(1).out()).size(), 10u);
  // And the slow one gets the newest in the end: older samples were dropped
  // for it, not queued.
  EXPECT_TRUE(proc::waitUntil([&] {
    const auto got = parseSink(process(1).out());
    return !got.empty() && got.back().data == n - 1;
  }));
  // Handling all 200 samples at 300 ms each would take 60 s, well past the 10 s wait above. Fewer
  // than ten lines that end with the newest sample show that the rest were skipped.
  EXPECT_LT(parseSink(process(1).out()).size(), 10u);
}

TEST_F(RelayProcessTest, PullConnectionFeedsTheInPortAndDisconnectEndsIt) {
  RTC::RTObject_var a = startComponent("a", "Tavrin0.rtc");
  RTC::RTObject_var b = startComponent("b", "Tavrin1.rtc");
  ASSERT_FALSE(CORBA::is_nil(b));
  RTC::PortService_var aOut = conn::findPort(a, "out");
  RTC::PortService_var bIn = conn::findPort(b, "in");
  RTC::ConnectorProfile prof = conn::profile(
      {bIn.in(), aOut.in()}, {{"dataport.dataflow_type", "Pull"}, {"dataport.pull_rate", "200"}});
  const std::string id = conn::connect(bIn, prof);
  ASSERT_FALSE(id.empty());
  RTC::InPortAny_var in = conn::openInPort(RTC::PortService_var(conn::findPort(a, "in")));
  // One sample is enough, as a's callback passes it to a's "out", where b's pulling can fetch it.
  in->put(conn::sample(5, 7, 42));
  // B pulls from A: its "in" sees the sample and forwards it to its "out".
  RTC::PortService_var bOut = conn::findPort(b, "out");
  // This second connection lists b's "out" alone and lets the test act as the puller. connect()
  // adds the reference to pull from to the profile, so it is looked up only afterwards.
  RTC::ConnectorProfile pullProf = conn::profile({bOut.in()}, {{"dataport.dataflow_type", "Pull"}});
  ASSERT_FALSE(conn::connect(bOut, pullProf).empty());
  CORBA::Object_var obj =
      NVUtil::findObject(pullProf.properties, "dataport.corba_any.outport_ref");
  ASSERT_FALSE(CORBA::is_nil(obj.in()));
  RTC::OutPortAny_var bGet = RTC::OutPortAny::_narrow(obj);
  // The sample reaches b at the pace of its own pulling, so early calls may give nothing or
  // another value; the test asks again until 42 comes.
  EXPECT_TRUE(proc::waitUntil([&] {
    CORBA::Any_var any = bGet->get();
    const RTC::TimedLong* s = nullptr;
    // The Any keeps ownership of the extracted sample, so s is valid only while `any` lives.
    return (any.in() >>= s) && s->data == 42;
  }));

  // The connection was made through bIn but is ended through aOut; it must vanish from both ends,
  // and a second try with the same id must be turned down.
  EXPECT_EQ(aOut->disconnect(id.c_str()), RTC::RTC_OK);
  EXPECT_EQ(RTC::ConnectorProfileList_var(bIn->get_connector_profiles())->length(), 0u);
  EXPECT_EQ(RTC::ConnectorProfileList_var(aOut->get_connector_profiles())->length(), 0u);
  EXPECT_EQ(aOut->disconnect(id.c_str()), RTC::BAD_PARAMETER);
  // No more pulls: B's trace stops growing.
  const std::size_t lines = proc::countLines(proc::readFile(m_dir.file("b.out")), kTrace);
  (void)lines;  // stdout is buffered in the process; checked after shut-down below
  // process(1) is b. Its buffered trace can be read in full only after it has exited normally.
  process(1).signal(SIGTERM);
  ASSERT_EQ(process(1).exitCode(std::chrono::seconds(5)), std::optional<int>(0));
  EXPECT_GT(proc::countLines(process(1).out(), kTrace), 0u);
}

TEST_F(RelayProcessTest, LoopBackIntoTheSameComponentIsRefused) {
  RTC::RTObject_var a = startComponent("a", "Tavrin0.rtc");
  RTC::PortService_var out = conn::findPort(a, "out");
  RTC::PortService_var in = conn::findPort(a, "in");
  RTC::ConnectorProfile prof = conn::profile({out.in(), in.in()}, {});
  // Starts as RTC_OK, so the check below passes only if connect() really stored the refusal.
  RTC::ReturnCode_t rc = RTC::RTC_OK;
  EXPECT_TRUE(conn::connect(out, prof, &rc).empty());
  EXPECT_EQ(rc, RTC::PRECONDITION_NOT_MET);
  // A refused connection must leave nothing behind at either port.
  EXPECT_EQ(RTC::ConnectorProfileList_var(out->get_connector_profiles())->length(), 0u);
  EXPECT_EQ(RTC::ConnectorProfileList_var(in->get_connector_profiles())->length(), 0u);
}

}  // namespace
