#ifndef TAVRIN_DATAPORT_POLLWAIT_H
#define TAVRIN_DATAPORT_POLLWAIT_H

#include "middleware/base/InternalHeader.h"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <thread>

namespace RTC {

// The ports' optional wait for their buffer: test, sleep, test again.
//
// Threads: run on the thread of the write() or read() that waits; the flag
// and the time-out are atomics that any other thread may change meanwhile,
// and each pass reads them afresh, so clearing the flag from another thread
// ends the wait within one poll interval. The caller holds no lock while
// waiting; only blocked() takes the buffer's lock, briefly, on each pass.
class PollWait {
 public:
  // Returns once `blocking` is false, or `blocked()` is false, or more than
  // `timeoutUs` microseconds have passed since the wait began (a negative
  // time-out means no limit). Sleeps `intervalUs()` microseconds between two
  // tests; an interval below 1 counts as 1, so the wait never spins.
  //
  // Time is measured on the monotonic clock and compared, not subtracted
  // from the time-out, so neither a clock step nor a huge time-out can turn
  // the limit negative or wrap it. When the clock cannot be read while a
  // limit applies, the wait ends as if timed out: an elapsed time that
  // cannot be measured cannot be shown to be within the limit.
  template <class Interval, class Blocked>
  static void whileBlocked(const std::atomic<bool>& blocking,
                           const std::atomic<std::int64_t>& timeoutUs, Interval intervalUs,
                           Blocked blocked) {
    std::int64_t startUs = 0;
    bool started = false;
    while (blocking.load(std::memory_order_relaxed) && blocked()) {
      const std::int64_t limitUs = timeoutUs.load(std::memory_order_relaxed);
      std::int64_t nowUs = 0;
      const bool clockRead = monotonicMicros(nowUs);
      if (clockRead && !started) {
        startUs = nowUs;
        started = true;
      }
      if (limitUs >= 0) {
        if (!clockRead || !started) return;
        // Both readings come from one monotonic clock, so the difference is
        // never negative; a remaining time of exactly zero keeps waiting.
        if (nowUs - startUs > limitUs) return;
      }
      const std::int64_t sleepUs = intervalUs();
      std::this_thread::sleep_for(std::chrono::microseconds(sleepUs < 1 ? 1 : sleepUs));
    }
  }

 private:
  // The monotonic clock in microseconds; false when it cannot be read.
  // Defined in the runtime (PollWait.cpp), so that the clock's library
  // stays out of every port user's compile.
  static bool monotonicMicros(std::int64_t& nowUs);
};

}  // namespace RTC

#endif
