/*
 * Starts, wakes and ends the one thread of a connection, with m_stopped as the flag that its waits
 * and stop() share under m_mutex.
 */
#include "middleware/connection/ConnectionThread.h"

namespace RTC {

void ConnectionThread::start(std::function<void()> loop) {
  // The loop may ask for its own thread's id (stop() from within) before
  // the assignment below has finished: it waits for the lock.
  std::lock_guard<std::mutex> lock(m_mutex);
  m_thread = std::thread(std::move(loop));
}

void ConnectionThread::stop() {
  bool fromWithin;
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    fromWithin = m_thread.get_id() == std::this_thread::get_id();
    // Only the first call decides this; the destructor's later stop() must not overwrite it.
    if (!m_stopped) m_stoppedFromWithin = fromWithin;
    m_stopped = true;
  }
  m_wake.notify_all();
  if (m_thread.joinable() && !fromWithin) m_thread.join();
}

void ConnectionThread::wake() {
  // With the lock held, the notification cannot fall between the loop's look at its predicate and
  // its going to sleep.
  std::lock_guard<std::mutex> lock(m_mutex);
  m_wake.notify_one();
}

bool ConnectionThread::stopping() const {
  std::lock_guard<std::mutex> lock(m_mutex);
  return m_stopped;
}

bool ConnectionThread::stoppedFromWithin() const {
  std::lock_guard<std::mutex> lock(m_mutex);
  return m_stoppedFromWithin;
}

bool ConnectionThread::waitUntil(std::chrono::steady_clock::time_point deadline) {
  std::unique_lock<std::mutex> lock(m_mutex);
  return !m_wake.wait_until(lock, deadline, [this] { return m_stopped; });
}

// 100 Hz gives 10 ms; the rate must be above zero.
std::chrono::steady_clock::duration ConnectionThread::periodOf(double rateHz) {
  return std::chrono::duration_cast<std::chrono::steady_clock::duration>(
      std::chrono::duration<double>(1.0 / rateHz));
}

}  // namespace RTC
