// The back-off of a push connection whose peer fails, on a clock the test
// moves by hand: skipped calls for 100 ms, doubling up to 5 s, one probe at
// the end of each period, every skipped sample counted, live again on one
// success, and lost after the peer-loss time-out without a success. Then
// the same seen from a peer that never answers: when the calls come, and
// from which thread.

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <BasicDataType.hh>
#include <DataPort.hh>

#include "BatchSupport.h"
#include "ConnectSupport.h"
#include "OrbFixture.h"  // the profile's values are Anys, which need the ORB
#include "ProcessFixture.h"
#include "dataport/service/DataOutPort.h"
#include "dataport/port/OutPort.h"
#include "dataport/buffer/RingBuffer.h"
#include "middleware/connection/ConnectionHealth.h"
#include "middleware/runtime/DataFlowComponentBase.h"
#include "middleware/base/NVUtil.h"

namespace {

using RTC::ConnectionHealth;
using Admit = ConnectionHealth::Admit;
using std::chrono::milliseconds;

// The hand-moved clock every ConnectionHealth of these tests reads.
ConnectionHealth::Clock::time_point g_now{std::chrono::hours(1)};
ConnectionHealth::Clock::time_point fakeNow() { return g_now; }
void advance(milliseconds by) { g_now += by; }

std::string stat(const ConnectionHealth& health, const std::string& name) {
  SDOPackage::NVList list;
  health.report(list, 0);
  return NVUtil::toString(list, ("connector.stats." + name).c_str());
}

const char* nameOf(Admit a) {
  switch (a) {
    case Admit::Call: return "Call";
    case Admit::Probe: return "Probe";
    case Admit::Skip: return "Skip";
  }
  return "?";
}

TEST(ConnectionHealthTest, BacksOffFrom100MsDoublingTo5SWithOneProbePerPeriod) {
  ConnectionHealth health(milliseconds(0), &fakeNow);
  EXPECT_STREQ(nameOf(health.admit(1)), "Call");
  health.failed("TRANSIENT", 1);
  EXPECT_FALSE(health.live());
  EXPECT_EQ(stat(health, "state"), "backing off");

  // Each probe fails again; the period it opened is the next in the list.
  const std::vector<long> periods{100, 200, 400, 800, 1600, 3200, 5000, 5000, 5000};
  std::uint64_t skipped = 0;
  for (std::size_t i = 0; i < periods.size(); ++i) {
    const milliseconds period(periods[i]);
    SCOPED_TRACE("period " + std::to_string(i) + " of " + std::to_string(periods[i]) + " ms");
    // Inside the period every caller is skipped, its samples counted.
    EXPECT_STREQ(nameOf(health.admit(3)), "Skip");
    advance(period - milliseconds(1));
    EXPECT_STREQ(nameOf(health.admit(2)), "Skip");
    skipped += 5;
    // At its end, one caller probes; the others are skipped while it does,
    // however long it takes.
    advance(milliseconds(1));
    EXPECT_STREQ(nameOf(health.admit(1)), "Probe");
    EXPECT_STREQ(nameOf(health.admit(4)), "Skip");
    advance(milliseconds(20000));
    EXPECT_STREQ(nameOf(health.admit(1)), "Skip");
    skipped += 5;
    EXPECT_EQ(stat(health, "skipped.backing_off"), std::to_string(skipped));
    health.failed("TRANSIENT", 1);  // the probe failed: the next period starts now
  }
  EXPECT_EQ(stat(health, "failed_calls"), std::to_string(periods.size() + 1));

  // The next probe succeeds: live again, every caller calls.
  advance(milliseconds(5000));
  EXPECT_STREQ(nameOf(health.admit(1)), "Probe");
  health.succeeded(1);
  EXPECT_TRUE(health.live());
  EXPECT_EQ(stat(health, "state"), "live");
  for (int i = 0; i < 3; ++i) EXPECT_STREQ(nameOf(health.admit(1)), "Call");
  EXPECT_EQ(stat(health, "skipped.backing_off"), std::to_string(skipped));

  // A new failure starts the schedule over at 100 ms.
  health.failed("COMM_FAILURE", 1);
  advance(milliseconds(99));
  EXPECT_STREQ(nameOf(health.admit(1)), "Skip");
  advance(milliseconds(1));
  EXPECT_STREQ(nameOf(health.admit(1)), "Probe");
}

// A refusal answered by the peer is no reason to back off: the peer is there.
TEST(ConnectionHealthTest, APeerThatAnswersWithAnErrorIsNotBackedOff) {
  ConnectionHealth health(milliseconds(0), &fakeNow);
  health.refused("BAD_PARAM", 1);
  EXPECT_TRUE(health.live());
  EXPECT_STREQ(nameOf(health.admit(1)), "Call");
  EXPECT_EQ(stat(health, "failed_calls"), "1");
  EXPECT_EQ(stat(health, "skipped.backing_off"), "0");
}

// The last call of a connection that ends goes out while the peer is live;
// once it has failed the sample is counted as dropped (stopped) instead,
// even when a probe would be due: a dead peer must not hold the end.
TEST(ConnectionHealthTest, TheLastCallOfAnEndingConnectionIsDroppedOnceThePeerFailed) {
  ConnectionHealth health(milliseconds(0), &fakeNow);
  EXPECT_TRUE(health.admitLast(1));
  EXPECT_EQ(stat(health, "dropped.stopped"), "0");

  health.failed("COMM_FAILURE", 1);
  EXPECT_FALSE(health.admitLast(1));  // backing off
  advance(milliseconds(100));
  EXPECT_FALSE(health.admitLast(1));  // a probe is due
  EXPECT_EQ(stat(health, "dropped.stopped"), "2");
  EXPECT_EQ(stat(health, "skipped.backing_off"), "0");
  EXPECT_STREQ(nameOf(health.admit(1)), "Probe") << "the probe is still the writers' to make";
}

// Lost once the first failure is a peer-loss time-out old with no success
// between, whatever the probes did; never with a time-out of 0.
TEST(ConnectionHealthTest, IsLostAfterThePeerLossTimeoutWithoutASuccess) {
  struct Case {
    long timeoutMs;
    long elapsedMs;   // since the first failure, with failed probes all along
    bool succeeded;   // a probe succeeded just before the end
    bool lost;
  };
  const std::vector<Case> cases{
      {30000, 29999, false, false}, {30000, 30000, false, true}, {30000, 60000, false, true},
      {30000, 60000, true, false},  {0, 600000, false, false},   {500, 500, false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("time-out " + std::to_string(c.timeoutMs) + " ms, " +
                 std::to_string(c.elapsedMs) + " ms later" + (c.succeeded ? ", one success" : ""));
    ConnectionHealth health(milliseconds(c.timeoutMs), &fakeNow);
    health.failed("TRANSIENT", 1);
    long elapsed = 0;
    while (elapsed < c.elapsedMs) {
      const long step = std::min(1000L, c.elapsedMs - elapsed);
      advance(milliseconds(step));
      elapsed += step;
      if (health.admit(1) == Admit::Probe) health.failed("TRANSIENT", 1);
    }
    if (c.succeeded) health.succeeded(1);
    EXPECT_EQ(health.lost(), c.lost);
    EXPECT_EQ(stat(health, "state"), c.lost ? "failed" : (c.succeeded ? "live" : "backing off"));
  }
}

// A peer whose every put fails as an unreachable one does, and that notes
// when each call came and on which thread.
class FailingSink : public POA_RTC::InPortAny {
 public:
  struct Call {
    std::chrono::steady_clock::time_point at;
    std::thread::id thread;
  };
  FailingSink() {
    PortableServer::ObjectId_var id = orbtest::rootPoa()->activate_object(this);
    m_ref = orbtest::rootPoa()->id_to_reference(id);
  }
  static void retire(FailingSink* sink) {
    PortableServer::ObjectId_var id = orbtest::rootPoa()->servant_to_id(sink);
    orbtest::rootPoa()->deactivate_object(id);
    sink->_remove_ref();
  }
  void put(const CORBA::Any&) override {
    {
      std::lock_guard<std::mutex> lock(m_mutex);
      m_calls.push_back({std::chrono::steady_clock::now(), std::this_thread::get_id()});
    }
    throw CORBA::TRANSIENT();
  }
  std::vector<Call> calls() {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_calls;
  }
  CORBA::Object_ptr ref() const { return m_ref.in(); }

 private:
  CORBA::Object_var m_ref;
  std::mutex m_mutex;
  std::vector<Call> m_calls;
};

// A writer keeps writing into a Flush connection whose peer never answers.
// The first call fails on the writer's thread; after it, calls come only as
// probes from the port's own thread, each at least a back-off period after
// the one before, the periods doubling from 100 ms; every other write is
// skipped and counted. Only lower bounds on the gaps: a loaded machine can
// make a probe late, never early.
TEST(ConnectionBackOffTest, ProbesOfADeadPeerComeFromThePortsThreadAtDoublingIntervals) {
  auto* owner = new RTC::DataFlowComponentBase(nullptr);
  owner->activateObject();
  RTC::TimedLong value{};
  RTC::OutPort<RTC::TimedLong, RTC::RingBuffer> out("out", value, 8);
  RTC::Properties props;
  auto* outPort = new RTC::DataOutPort("out", out, props);
  outPort->activateObject();
  outPort->setOwner(owner->getObjRef());
  auto* sink = new FailingSink;

  RTC::ConnectorProfile prof =
      conn::profile({outPort->getPortRef()}, {{"dataport.dataflow_type", "Push"},
                                              {"dataport.subscription_type", "Flush"},
                                              {"dataport.peer_loss_timeout", "0"}});
  conn::addObject(prof, "dataport.corba_any.inport_ref", sink->ref());
  const std::string id = conn::connect(outPort->getPortRef(), prof);
  ASSERT_FALSE(id.empty());

  // One failed call and four probes: 100 + 200 + 400 + 800 ms at the least.
  constexpr std::size_t kCalls = 5;
  std::atomic<long> written{0};
  std::thread::id writerThread;
  std::thread writer([&] {
    writerThread = std::this_thread::get_id();
    const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (sink->calls().size() < kCalls && std::chrono::steady_clock::now() < limit) {
      value.data = static_cast<CORBA::Long>(written.load());
      out.write(value);
      ++written;
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  });
  writer.join();
  // The last probe runs on the port's thread: wait until it is booked.
  ASSERT_TRUE(proc::waitUntil([&] {
    return batchtest::stat(outPort->getPortRef(), id, "failed_calls") ==
           static_cast<long long>(sink->calls().size());
  }));

  const std::vector<FailingSink::Call> calls = sink->calls();
  ASSERT_EQ(calls.size(), kCalls) << "the probes stopped coming";
  EXPECT_EQ(calls[0].thread, writerThread) << "a live connection calls on the writer's thread";
  std::chrono::milliseconds period = ConnectionHealth::kFirstBackOff;
  for (std::size_t i = 1; i < calls.size(); ++i) {
    SCOPED_TRACE("probe " + std::to_string(i));
    EXPECT_NE(calls[i].thread, writerThread) << "a probe held up the writer";
    const auto gap = std::chrono::duration_cast<std::chrono::microseconds>(calls[i].at -
                                                                           calls[i - 1].at);
    EXPECT_GE(gap.count(), std::chrono::microseconds(period).count()) << "microseconds apart";
    period *= 2;
  }
  // Every write was a call or a counted skip.
  RTC::PortService_ptr port = outPort->getPortRef();
  const long long failed = batchtest::stat(port, id, "failed_calls");
  EXPECT_EQ(failed, static_cast<long long>(kCalls));
  EXPECT_EQ(batchtest::stat(port, id, "skipped.backing_off") + failed, written.load());
  EXPECT_EQ(batchtest::stat(port, id, "sent"), 0);

  outPort->disconnectAllForShutdown();
  outPort->release();
  FailingSink::retire(sink);
  RTC::deactivateServant(owner, owner->getObjRef());
  RTC::waitServantDrained(owner);
  delete owner;
}

}  // namespace
