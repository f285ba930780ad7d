#ifndef TAVRIN_MIDDLEWARE_CONNECTIONTHREAD_H
#define TAVRIN_MIDDLEWARE_CONNECTIONTHREAD_H

#include "middleware/base/InternalHeader.h"

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>

namespace RTC {

// The thread a connection runs of its own (a push or pull loop), with the
// stop flag and the condition variable its loop sleeps on. The loop waits
// through waitFor() or waitUntil(), which both give up as soon as stop()
// is called.
//
// Threads: start() and stop() from the thread that owns the connection;
// wake() from any thread; the wait calls only from the thread started.
class ConnectionThread {
 public:
  ConnectionThread() = default;
  ~ConnectionThread() { stop(); }

  ConnectionThread(const ConnectionThread&) = delete;
  ConnectionThread& operator=(const ConnectionThread&) = delete;

  // Runs `loop` on a new thread. Call once.
  void start(std::function<void()> loop);

  // Asks the loop to end and waits until it has, unless called from the
  // loop's own thread, which cannot wait for itself: then a later call from
  // another thread (the destructor's) joins it.
  void stop();

  // Wakes the loop where it waits, to look at its predicate again.
  void wake();

  // True once stop() has been called.
  bool stopping() const;

  // True when the first stop() came from the loop's own thread (a peer in
  // this process that ends the connection from inside a call): nobody
  // waits for the loop to finish then, so it must not call out again.
  bool stoppedFromWithin() const;

  // Sleeps until `ready()` holds or stop() is called; false when stopped.
  // `ready` is evaluated with the thread's lock held.
  template <class Ready>
  bool waitFor(Ready ready) {
    std::unique_lock<std::mutex> lock(m_mutex);
    m_wake.wait(lock, [&] { return m_stopped || ready(); });
    return !m_stopped;
  }

  // Sleeps until `deadline` or stop(); false when stopped.
  bool waitUntil(std::chrono::steady_clock::time_point deadline);

  // The interval between ticks of a loop run at `rateHz`.
  static std::chrono::steady_clock::duration periodOf(double rateHz);

 private:
  mutable std::mutex m_mutex;  // pairs with m_wake; guards m_stopped and m_thread's id
  std::condition_variable m_wake;
  bool m_stopped = false;
  bool m_stoppedFromWithin = false;  // set with m_stopped, by the first stop()
  std::thread m_thread;
};

}  // namespace RTC

#endif
