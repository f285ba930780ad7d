/*
 * Runs chores in posting order on a thread that exists only while there is work. m_running,
 * guarded by the mutex like the queue, tells post() whether to wake the present thread or to join
 * the finished one and start another.
 */
#include "middleware/base/BackgroundWorker.h"

#include <chrono>

namespace RTC {

BackgroundWorker::~BackgroundWorker() { stop(); }

bool BackgroundWorker::post(std::function<void()> chore) {
  std::lock_guard<std::mutex> lock(m_mutex);
  if (m_stopped) return false;
  m_chores.push_back(std::move(chore));
  if (m_running) {
    m_wake.notify_one();
    return true;
  }
  // A thread that left touches nothing of ours any more: joining it here
  // cannot wait on this lock.
  if (m_thread.joinable()) m_thread.join();
  // Set before the thread starts, so a second post() arriving before run() gets the lock doesn't
  // start another.
  m_running = true;
  m_thread = std::thread([this] { run(); });
  return true;
}

void BackgroundWorker::stop() {
  std::thread thread;
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_stopped = true;
    m_chores.clear();
    thread.swap(m_thread);
  }
  m_wake.notify_all();
  if (thread.joinable() && thread.get_id() != std::this_thread::get_id()) thread.join();
  else if (thread.joinable()) thread.detach();
}

void BackgroundWorker::run() {
  std::unique_lock<std::mutex> lock(m_mutex);
  while (true) {
    // False means two seconds passed with nothing queued. The lock is held again here, so no chore
    // can slip in before m_running is cleared.
    if (!m_wake.wait_for(lock, std::chrono::seconds(2),
                         [this] { return m_stopped || !m_chores.empty(); })) {
      m_running = false;
      return;
    }
    if (m_stopped) {
      m_running = false;
      return;
    }
    std::function<void()> chore = std::move(m_chores.front());
    m_chores.pop_front();
    lock.unlock();
    try {
      chore();
    } catch (...) {
    }
    lock.lock();
  }
}

}  // namespace RTC
