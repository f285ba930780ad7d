/*
 * Runs posted chores one after another, in posting order, on a single thread that the first
 * accepted post() starts. The mutex is released while a chore runs, so a chore may itself post
 * another.
 */
#include "middleware/BackgroundWorker.h"

namespace RTC {

BackgroundWorker::~BackgroundWorker() { stop(); }

bool BackgroundWorker::post(std::function<void()> chore) {
  std::lock_guard<std::mutex> lock(m_mutex);
  if (m_stopped) return false;
  m_chores.push_back(std::move(chore));
  if (!m_thread.joinable()) {
    m_thread = std::thread([this] { run(); });
  } else {
    m_wake.notify_one();
  }
  return true;
}

void BackgroundWorker::stop() {
  std::thread thread;
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_stopped = true;
    m_chores.clear();
    // Taking the handle out under the lock lets the join below run unlocked; run() needs the mutex
    // to see m_stopped.
    thread.swap(m_thread);
  }
  m_wake.notify_all();
  if (thread.joinable() && thread.get_id() != std::this_thread::get_id()) thread.join();
  else if (thread.joinable()) thread.detach();
}

void BackgroundWorker::run() {
  std::unique_lock<std::mutex> lock(m_mutex);
  while (true) {
    m_wake.wait(lock, [this] { return m_stopped || !m_chores.empty(); });
    if (m_stopped) return;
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
