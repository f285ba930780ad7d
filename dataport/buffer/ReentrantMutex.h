#ifndef TAVRIN_DATAPORT_REENTRANTMUTEX_H
#define TAVRIN_DATAPORT_REENTRANTMUTEX_H

#include "middleware/base/InternalHeader.h"

#include <atomic>
#include <cstdint>
#include <mutex>

namespace RTC {

// The lock of one buffer: a mutex that the thread holding it may take again,
// so that an operation can call other operations of the same buffer through
// the virtual interface while it holds the lock.
//
// It exists because the buffer lock sits on the data path several times per
// sample: taking it again costs a compare and an increment, and the first
// acquisition costs what a plain std::mutex costs, where
// std::recursive_mutex pays for its generality on every call.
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
    m_mutex.lock();
    m_owner.store(self, std::memory_order_relaxed);
    m_depth = 1;
  }

  void unlock() {
    if (--m_depth != 0) return;
    m_owner.store(nullptr, std::memory_order_relaxed);
    m_mutex.unlock();
  }

 private:
  // An address unique to each running thread.
  static const void* threadToken() {
    static thread_local char token;
    return &token;
  }

  std::mutex m_mutex;
  std::atomic<const void*> m_owner{nullptr};
  std::uint32_t m_depth = 0;  // touched only by the thread holding m_mutex
};

}  // namespace RTC

#endif
