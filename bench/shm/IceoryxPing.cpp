// The same measurement as shm_ring_bench, over Debian's iceoryx: a
// publisher process and a subscriber process on two given CPUs, the
// subscriber blocked in a WaitSet until a sample is there (no spinning),
// the publisher waiting for a subscriber whose queue is full (nothing
// lost). Needs RouDi (iox-roudi) running.
//
//   iceoryx_ping RATE COUNT CPU_PUBLISHER CPU_SUBSCRIBER   (RATE 0: flat out)
//
// Prints one line as shm_ring_bench does.

#include <sched.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "iceoryx_posh/popo/publisher.hpp"
#include "iceoryx_posh/popo/subscriber.hpp"
#include "iceoryx_posh/popo/wait_set.hpp"
#include "iceoryx_posh/runtime/posh_runtime.hpp"

namespace {

// Forks into a publisher and a subscriber that share nothing but the iceoryx service and the
// command-line arguments. Each sample carries its send time and sequence number, and the
// subscriber subtracts that time from its own reading of the same monotonic clock to get the
// one-way delay. The delays are collected in memory and only sorted and printed once the count is
// reached or the stream has fallen silent.
struct Stamp {
  std::uint64_t sentNs;
  std::uint64_t seq;
};

std::uint64_t nowNs() {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<std::uint64_t>(ts.tv_sec) * 1000000000ULL + static_cast<std::uint64_t>(ts.tv_nsec);
}

// A negative CPU number leaves the affinity alone. Called before the runtime starts, so threads
// the process creates later inherit the mask.
void pin(int cpu) {
  if (cpu < 0) return;
  cpu_set_t set;
  CPU_ZERO(&set);
  CPU_SET(cpu, &set);
  sched_setaffinity(0, sizeof set, &set);
}

// Due times are counted from `start`, so one late sample does not shift those after it: at rate
// 1000, sample 5 is due 5 ms after `start`. The sleep aims 50 µs short of that and the rest is
// spun away, since a sleep may wake late.
void paceTo(std::uint64_t start, double rate, long i) {
  if (rate <= 0) return;
  const std::uint64_t due = start + static_cast<std::uint64_t>(i * 1e9 / rate);
  while (nowNs() + 60000 < due) {
    const std::uint64_t left = due - nowNs() - 50000;
    timespec ts{static_cast<time_t>(left / 1000000000ULL), static_cast<long>(left % 1000000000ULL)};
    nanosleep(&ts, nullptr);
  }
  while (nowNs() < due) {
  }
}

// User plus system time of the whole process, the library's own threads included.
double cpuSeconds() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return u.ru_utime.tv_sec + u.ru_utime.tv_usec / 1e6 + u.ru_stime.tv_sec + u.ru_stime.tv_usec / 1e6;
}

const iox::capro::ServiceDescription kService{"TavrinBench", "Ping", "Stamp"};

int publish(double rate, long count) {
  iox::runtime::PoshRuntime::initRuntime("tavrin-bench-publisher");
  iox::popo::PublisherOptions options;
  // Works as a pair with BLOCK_PRODUCER on the subscriber's side.
  options.subscriberTooSlowPolicy = iox::popo::ConsumerTooSlowPolicy::WAIT_FOR_CONSUMER;
  iox::popo::Publisher<Stamp> publisher(kService, options);
  while (!publisher.hasSubscribers()) usleep(1000);
  usleep(100000);
  const std::uint64_t start = nowNs();
  for (long i = 0; i < count; ++i) {
    paceTo(start, rate, i);
    // A loan fails while every chunk is in use: try again, losing none.
    for (bool sent = false; !sent;) {
      auto loaned = publisher.loan();
      if (loaned.has_error()) continue;
      auto& sample = loaned.value();
      // Stamped after the loan succeeded, so waiting for a free chunk is not counted as delay,
      // while waiting in publish() on a full queue is.
      sample->sentNs = nowNs();
      sample->seq = static_cast<std::uint64_t>(i);
      sample.publish();
      sent = true;
    }
  }
  // Keeps the publisher alive a little longer while the subscriber may still be emptying its
  // queue.
  usleep(200000);
  return 0;
}

int subscribe(double rate, long count) {
  iox::runtime::PoshRuntime::initRuntime("tavrin-bench-subscriber");
  iox::popo::SubscriberOptions options;
  options.queueCapacity = 256;
  options.queueFullPolicy = iox::popo::QueueFullPolicy::BLOCK_PRODUCER;
  iox::popo::Subscriber<Stamp> subscriber(kService, options);
  iox::popo::WaitSet<> waitset;
  waitset.attachState(subscriber, iox::popo::SubscriberState::HAS_DATA).or_else([](auto) {
    std::fprintf(stderr, "iceoryx_ping: cannot attach the subscriber\n");
    std::exit(1);
  });
  std::vector<std::uint64_t> lat;
  lat.reserve(static_cast<std::size_t>(count));
  std::uint64_t first = 0, last = 0, expect = 0;
  bool ordered = true;
  double cpuStart = 0;
  std::uint64_t quietSince = nowNs();
  while (static_cast<long>(lat.size()) < count) {
    auto notes = waitset.timedWait(iox::units::Duration::fromMilliseconds(200));
    // An empty result means the 200 ms wait timed out; only 5 s without a wake-up ends the run
    // early, with fewer samples than asked for.
    if (notes.empty()) {
      if (nowNs() - quietSince > 5000000000ULL) break;  // the publisher is gone
      continue;
    }
    quietSince = nowNs();
    // Empties the queue on each wake-up, as several samples may stand behind one notification.
    for (;;) {
      auto taken = subscriber.take();
      if (taken.has_error()) break;
      const std::uint64_t now = nowNs();
      if (lat.empty()) {
        first = now;
        // CPU time counts from the first arrival, which leaves out start-up and the wait for the
        // publisher.
        cpuStart = cpuSeconds();
      }
      last = now;
      lat.push_back(now - taken.value()->sentNs);
      ordered = ordered && taken.value()->seq == expect++;
    }
  }
  const double cpu = cpuSeconds() - cpuStart;
  std::sort(lat.begin(), lat.end());
  auto pct = [&](double p) {
    if (lat.empty()) return 0.0;
    // With 200 samples, p99 reads index 198 of the sorted delays; ns become µs.
    std::size_t i = static_cast<std::size_t>(p * static_cast<double>(lat.size()));
    return lat[std::min(i, lat.size() - 1)] / 1000.0;
  };
  const double seconds = (last - first) / 1e9;
  std::printf("%s rate=%.0f samples=%zu throughput=%.0f p50=%.2f p90=%.2f p99=%.2f reader_cpu=%.1f%%\n",
              ordered ? "iceoryx" : "iceoryx(OUT-OF-ORDER)", rate, lat.size(),
              seconds > 0 ? (lat.size() - 1) / seconds : 0.0, pct(0.5), pct(0.9), pct(0.99),
              seconds > 0 ? 100.0 * cpu / seconds : 0.0);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 5) {
    std::fprintf(stderr, "usage: iceoryx_ping RATE COUNT CPU_PUBLISHER CPU_SUBSCRIBER\n");
    return 2;
  }
  const double rate = std::atof(argv[1]);
  const long count = std::atol(argv[2]);
  // Forks before either side has called initRuntime, so each process registers a runtime of its
  // own.
  const pid_t child = fork();
  if (child == 0) {
    pin(std::atoi(argv[3]));
    _exit(publish(rate, count));
  }
  pin(std::atoi(argv[4]));
  const int rc = subscribe(rate, count);
  int status = 0;
  waitpid(child, &status, 0);
  return rc;
}
