// A reply that comes close to the call time-out: the call either gets it or
// times out, and times out only when the reply had not left the peer by
// the deadline. Real processes: this test's ORB calls a slow_reply_peer,
// which holds each call for as long as the call asks and logs when its
// reply left; the holds sweep across the call time-out, a few rounds.

#include <gtest/gtest.h>

#include <time.h>

#include <BasicDataType.hh>
#include <DataPort.hh>

#include <chrono>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "OrbFixture.h"
#include "ProcessFixture.h"

namespace {

using namespace std::chrono_literals;

// Long enough that the reply wait goes to the ORB's deadline watcher
// (waits of 100 ms and more do).
constexpr long long kTimeoutNs = 150'000'000;
// How long a reply may take from the peer's put() returning to the
// caller's socket, on a busy machine, beyond which a time-out is
// still taken as sound. Well below the closeness at which a watcher that
// acts early or drops a reply it races with gets caught (up to 10 ms).
constexpr long long kSlackNs = 4'000'000;

long long monotonicNs() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<long long>(now.tv_sec) * 1'000'000'000LL + now.tv_nsec;
}

bool timedOut(const CORBA::SystemException& e) {
  return dynamic_cast<const CORBA::TIMEOUT*>(&e) != nullptr ||
         (dynamic_cast<const CORBA::TRANSIENT*>(&e) != nullptr &&
          e.minor() == omni::TRANSIENT_CallTimedout);
}

struct Call {
  long number;
  long long holdNs;
  long long startNs;
  long long endNs;
  std::string outcome;  // "ok", "timeout" or the exception's name
};

TEST(ReplyDeadlineProcessTest, AReplyThatLeftBeforeTheDeadlineIsNeverATimeOut) {
  proc::TempDir dir;
  const std::string iorFile = dir.file("peer.ior");
  proc::Process peer({proc::binDir() + "/slow_reply_peer", "--ior-file", iorFile},
                     dir.file("peer.out"), dir.file("peer.err"));
  ASSERT_TRUE(proc::waitUntil([&] { return !proc::readFile(iorFile).empty(); }))
      << peer.err();

  CORBA::ORB_ptr orb = orbtest::Orb::instance().orb();
  std::string ior = proc::readFile(iorFile);
  ior.erase(ior.find_last_not_of("\n") + 1);
  CORBA::Object_var obj = orb->string_to_object(ior.c_str());
  RTC::InPortAny_var port = RTC::InPortAny::_narrow(obj);
  ASSERT_FALSE(CORBA::is_nil(port));
  omniORB::setClientCallTimeout(port, static_cast<CORBA::ULong>(kTimeoutNs / 1'000'000));

  auto put = [&](Call& call) {
    RTC::TimedLong sample;
    sample.tm.sec = static_cast<CORBA::ULong>(call.holdNs / 1'000'000'000LL);
    sample.tm.nsec = static_cast<CORBA::ULong>(call.holdNs % 1'000'000'000LL);
    sample.data = call.number;
    CORBA::Any value;
    value <<= sample;
    call.startNs = monotonicNs();
    try {
      port->put(value);
      call.outcome = "ok";
    } catch (const CORBA::SystemException& e) {
      call.outcome = timedOut(e) ? "timeout" : e._name();
    }
    call.endNs = monotonicNs();
  };

  // Holds from 12 ms short of the time-out to 4 ms past it, in 0.5 ms
  // steps; each call's own numbers decide, not the hold asked for.
  std::vector<Call> calls;
  long number = 0;
  Call first{number++, 0, 0, 0, ""};
  put(first);  // the connection is made before the sweep
  ASSERT_EQ(first.outcome, "ok");
  for (int round = 0; round < 3; ++round)
    for (long long offset = -12'000'000; offset <= 4'000'000; offset += 500'000) {
      Call call{number++, kTimeoutNs + offset, 0, 0, ""};
      put(call);
      calls.push_back(call);
    }

  // When each reply left, from the peer's log (the last held calls finish
  // after their callers gave up).
  std::map<long, long long> leftAt;
  ASSERT_TRUE(proc::waitUntil([&] {
    leftAt.clear();
    std::istringstream log(peer.out());
    long n = 0;
    long long ns = 0;
    while (log >> n >> ns) leftAt[n] = ns;
    return leftAt.size() == static_cast<std::size_t>(number);
  })) << "the peer logged " << leftAt.size() << " of " << number << " replies";

  int ok = 0;
  int timeouts = 0;
  for (const Call& c : calls) {
    const long long deadline = c.startNs + kTimeoutNs;
    const long long left = leftAt[c.number];
    SCOPED_TRACE("call " + std::to_string(c.number) + ": reply left " +
                 std::to_string((left - deadline) / 1000) + " us from the deadline, call ended " +
                 std::to_string((c.endNs - deadline) / 1000) + " us from it");
    ASSERT_TRUE(c.outcome == "ok" || c.outcome == "timeout") << c.outcome;
    // A call never waits long past its deadline, whatever the reply does.
    EXPECT_LT(c.endNs, deadline + 1'000'000'000LL);
    if (c.outcome == "ok") {
      ++ok;
    } else {
      ++timeouts;
      EXPECT_GE(left, deadline - kSlackNs) << "a reply that was on its way was taken for a time-out";
    }
  }
  // The sweep straddled the deadline.
  EXPECT_GT(ok, 0);
  EXPECT_GT(timeouts, 0);
  peer.signal(SIGTERM);
  EXPECT_EQ(peer.exitCode(), 0);
}

}  // namespace
