#ifndef TAVRIN_DATAPORT_SHMFUTEX_H
#define TAVRIN_DATAPORT_SHMFUTEX_H

#include "middleware/base/InternalHeader.h"

#include <atomic>
#include <chrono>
#include <cstdint>

namespace RTC {

// Waits and wake-ups on a 32-bit word in memory shared between processes
// (the kernel's futex, in its shared form).
class ShmFutex {
 public:
  // Sleeps while `word` holds `expected`, for at most `timeout`; returns at
  // once when it holds something else. May return early for no reason.
  static void wait(std::atomic<std::uint32_t>& word, std::uint32_t expected,
                   std::chrono::nanoseconds timeout);
  // Wakes every waiter on `word`.
  static void wakeAll(std::atomic<std::uint32_t>& word);
};

}  // namespace RTC

#endif
