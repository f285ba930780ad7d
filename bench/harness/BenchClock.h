#ifndef TAVRIN_BENCH_HARNESS_BENCHCLOCK_H
#define TAVRIN_BENCH_HARNESS_BENCHCLOCK_H

#include <cstdint>
#include <ctime>

namespace bench {

// The one clock of every process in a run. CLOCK_MONOTONIC is shared by all
// processes of one machine, so a stamp taken in the source and a reading
// taken in the sink can be subtracted directly.
class BenchClock {
 public:
  static int64_t nowNs() {
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<int64_t>(ts.tv_sec) * 1000000000LL + ts.tv_nsec;
  }

  // Sleeps until the absolute monotonic time `ns`; returns at once when it
  // has already passed.
  static void sleepUntilNs(int64_t ns) {
    timespec ts;
    ts.tv_sec = static_cast<time_t>(ns / 1000000000LL);
    ts.tv_nsec = static_cast<long>(ns % 1000000000LL);
    while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &ts, nullptr) != 0) {
    }
  }
};

}  // namespace bench

#endif
