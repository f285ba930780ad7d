#ifndef TAVRIN_DATAPORT_REENTRANTMUTEX_H
#define TAVRIN_DATAPORT_REENTRANTMUTEX_H

#include "middleware/base/InternalHeader.h"

#include <atomic>
#include <cstdint>

namespace RTC {

// The lock of one buffer: a mutex that the thread holding it may take again,
// so that an operation can call other operations of the same buffer through
// the virtual interface while it holds the lock.
//
// It exists because the buffer lock sits on the data path several times per
// sample: taking it again costs a compare and an increment, and the first
// acquisition costs one compare-and-swap and its release one exchange,
// inline (a word of three states: free, held, held with waiters; a thread
// that finds it held spins briefly, then sleeps on the word with the
// kernel's futex), where std::recursive_mutex pays for its generality on
// every call and even a std::mutex is a call into the C library each way.
//
// Threads: any thread may lock(); unlock() only by the thread that holds the
// lock, once per lock(). Meets BasicLockable (std::lock_guard,
// std::unique_lock).
class ReentrantMutex {
 public:
  ReentrantMutex() = default;
  ReentrantMutex(const ReentrantMutex&) = delete;
  ReentrantMutex& operator=(const ReentrantMutex&) = delete;

  void lock() {
    const void* self = threadToken();
    // Only this thread ever stores its own token, so reading it back means
    // this thread holds the mutex already.
    if (m_owner.load(std::memory_order_relaxed) == self) {
      ++m_depth;
      return;
    }
    std::uint32_t expected = kFree;
    if (!m_state.compare_exchange_strong(expected, kHeld, std::memory_order_acquire,
                                         std::memory_order_relaxed))
      lockContended();
    m_owner.store(self, std::memory_order_relaxed);
    m_depth = 1;
  }

  void unlock() {
    if (--m_depth != 0) return;
    m_owner.store(nullptr, std::memory_order_relaxed);
    if (m_state.exchange(kFree, std::memory_order_release) == kWaited) wakeOne();
  }

 private:
  enum : std::uint32_t { kFree = 0, kHeld = 1, kWaited = 2 };

  // An address unique to each running thread.
  static const void* threadToken() {
    static thread_local char token;
    return &token;
  }

  // The lock was held: a short spin, then sleeps until it is free.
  void lockContended();
  void wakeOne();

  std::atomic<std::uint32_t> m_state{kFree};
  std::atomic<const void*> m_owner{nullptr};
  std::uint32_t m_depth = 0;  // touched only by the thread holding the lock
};

}  // namespace RTC

#endif
