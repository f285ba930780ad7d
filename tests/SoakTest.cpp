// A TavrinComp fed at a steady rate for a long while, with subscribers of
// every kind and a little control traffic: once warmed up, its resident
// memory and thread count stay flat.
//
// TAVRIN_SOAK_SECONDS sets the duration (default 30); scripts/soak runs it
// for ten minutes.

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <thread>

#include "FaultSupport.h"

namespace {

using fault::ComponentTest;
using fault::kTrace;

std::chrono::seconds soakDuration() {
  const char* env = std::getenv("TAVRIN_SOAK_SECONDS");
  const long s = env != nullptr ? std::atol(env) : 30;
  return std::chrono::seconds(s >= 10 ? s : 30);
}

TEST_F(ComponentTest, SteadyLoadKeepsMemoryAndThreadsFlat) {
  constexpr int kRateHz = 1000;
  const auto duration = soakDuration();
  // The first fifth (at least 5 s) fills the ORB's pools and the
  // allocator's arenas; flatness is judged on the rest.
  const auto warmUp = std::max<std::chrono::seconds>(duration / 5, std::chrono::seconds(5));

  RTC::RTObject_var rtc;
  proc::Process comp = startComponent("comp", rtc);
  ASSERT_FALSE(CORBA::is_nil(rtc)) << comp.err();
  RTC::PortService_var out = conn::findPort(rtc, "out");
  RTC::PortService_var inPort = conn::findPort(rtc, "in");
  RTC::InPortAny_var in = conn::openInPort(inPort);
  ASSERT_FALSE(CORBA::is_nil(in));
  fault::RecordingSink* flush = newSink();
  fault::RecordingSink* onNew = newSink();
  fault::RecordingSink* periodic = newSink();
  fault::RecordingSink* churn = newSink();
  ASSERT_FALSE(subscribe(out, flush->ref(), "Flush").empty());
  ASSERT_FALSE(subscribe(out, onNew->ref(), "New").empty());
  ASSERT_FALSE(subscribe(out, periodic->ref(), "Periodic").empty());

  std::atomic<bool> stop{false};
  std::atomic<long> pushed{0};
  std::string failure;
  std::thread feeder([&] {
    const auto period = std::chrono::microseconds(1'000'000 / kRateHz);
    auto next = std::chrono::steady_clock::now();
    while (!stop.load()) {
      const long n = pushed.load();
      try {
        in->put(conn::sample(static_cast<CORBA::ULong>(n), 0, static_cast<CORBA::Long>(n)));
      } catch (const CORBA::Exception& e) {
        failure = e._name();
        return;
      }
      pushed.store(n + 1);
      next += period;
      std::this_thread::sleep_until(next);
    }
  });

  // Once a second: a sample of the process's figures, and a connection
  // made and ended, as a tool watching the component would.
  std::vector<fault::Usage> series;
  const auto start = std::chrono::steady_clock::now();
  const auto end = start + duration;
  auto tick = start;
  while (std::chrono::steady_clock::now() < end && comp.running()) {
    tick += std::chrono::seconds(1);
    std::this_thread::sleep_until(tick);
    const std::string id = subscribe(out, churn->ref(), "New");
    EXPECT_FALSE(id.empty());
    RTC::ComponentProfile_var profile = rtc->get_component_profile();
    EXPECT_EQ(out->disconnect(id.c_str()), RTC::RTC_OK);
    if (std::chrono::steady_clock::now() - start >= warmUp)
      series.push_back(fault::usageOf(comp.pid()));
  }
  stop = true;
  feeder.join();
  ASSERT_EQ(failure, "");
  ASSERT_TRUE(comp.running()) << comp.err();
  ASSERT_GE(series.size(), 4u);

  // Memory and threads both come and go with the load: an ORB worker lives
  // for the ORB's idle-thread time-out, the churned connection's thread while
  // it ends, and the allocator keeps what such a thread freed for a while. A
  // leak shows as a floor that rises: the least of the last quarter of the
  // run against the least of the first. Memory is judged on what the process
  // allocated itself (heap and stacks): the libraries' code, paged in when a
  // rare path first runs, is resident too but is no leak.
  const auto quarter = static_cast<std::ptrdiff_t>(std::max<std::size_t>(1, series.size() / 4));
  const auto floors = [&](long fault::Usage::*field) {
    const auto least = [field](auto from, auto to) {
      return (*std::min_element(from, to,
                                [field](auto& x, auto& y) { return x.*field < y.*field; })).*field;
    };
    return std::pair(least(series.begin(), series.begin() + quarter),
                     least(series.end() - quarter, series.end()));
  };
  auto [rssLow, rssHigh] = std::minmax_element(
      series.begin(), series.end(), [](auto& x, auto& y) { return x.rssKiB < y.rssKiB; });
  auto [thrLow, thrHigh] = std::minmax_element(
      series.begin(), series.end(), [](auto& x, auto& y) { return x.threads < y.threads; });
  const auto [anonFirst, anonLast] = floors(&fault::Usage::anonKiB);
  const auto [threadsFirst, threadsLast] = floors(&fault::Usage::threads);
  std::printf("[ figures  ] %lld s at %d Hz, %ld samples: after warm-up RSS %ld..%ld KiB "
              "(first %ld, last %ld), allocated floor %ld -> %ld KiB, threads %ld..%ld\n",
              static_cast<long long>(duration.count()), kRateHz, pushed.load(), rssLow->rssKiB,
              rssHigh->rssKiB, series.front().rssKiB, series.back().rssKiB, anonFirst, anonLast,
              thrLow->threads, thrHigh->threads);
  // Allowed: 5% of the whole resident set; one thread more than 5% of so few.
  EXPECT_LE(anonLast, anonFirst + rssLow->rssKiB * 5 / 100)
      << "least allocated memory, first quarter " << anonFirst << " KiB, last quarter "
      << anonLast << " KiB";
  EXPECT_LE(threadsLast, threadsFirst + std::max(1L, threadsFirst * 5 / 100))
      << "fewest threads, first quarter " << threadsFirst << ", last quarter " << threadsLast;

  EXPECT_TRUE(fault::isRun(flush->data(), 0, pushed.load()));
  comp.signal(SIGTERM);
  ASSERT_EQ(comp.exitCode(), std::optional<int>(0));
  EXPECT_EQ(proc::countLines(comp.out(), kTrace), static_cast<std::size_t>(pushed.load()));
}

}  // namespace
