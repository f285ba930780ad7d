#include "dataport/buffer/ReentrantMutex.h"

#include <linux/futex.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace RTC {

void ReentrantMutex::lockContended() {
  // A buffer's lock is held for the copy of one sample: it is usually free
  // again within a few pauses.
  for (int i = 0; i < 64; ++i) {
    __builtin_ia32_pause();
    std::uint32_t expected = kFree;
    if (m_state.load(std::memory_order_relaxed) == kFree &&
        m_state.compare_exchange_strong(expected, kHeld, std::memory_order_acquire,
                                        std::memory_order_relaxed))
      return;
  }
  // Marked as waited for, so that the unlock wakes a sleeper; whoever
  // takes it so keeps the mark, which may cost one wake-up too many, never
  // one too few.
  while (m_state.exchange(kWaited, std::memory_order_acquire) != kFree)
    syscall(SYS_futex, reinterpret_cast<std::uint32_t*>(&m_state), FUTEX_WAIT_PRIVATE, kWaited,
            nullptr, nullptr, 0);
}

void ReentrantMutex::wakeOne() {
  syscall(SYS_futex, reinterpret_cast<std::uint32_t*>(&m_state), FUTEX_WAKE_PRIVATE, 1, nullptr,
          nullptr, 0);
}

}  // namespace RTC
