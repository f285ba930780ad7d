// The back-off of a push connection whose peer fails, on a clock the test
// moves by hand: skipped calls for 100 ms, doubling up to 5 s, one probe at
// the end of each period, every skipped sample counted, live again on one
// success, and lost after the peer-loss time-out without a success.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include "OrbFixture.h"  // the profile's values are Anys, which need the ORB
#include "middleware/ConnectionHealth.h"
#include "middleware/NVUtil.h"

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

}  // namespace
