#include "middleware/connection/PublisherWaker.h"

namespace RTC {

PublisherWaker::PublisherWaker() = default;

void PublisherWaker::start() {
  std::lock_guard<std::mutex> lock(m_mutex);
  if (!m_thread.joinable() && !m_stopped) m_thread = std::thread([this] { run(); });
}

PublisherWaker::~PublisherWaker() {
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_stopped = true;
  }
  m_wake.notify_all();
  if (m_thread.joinable()) m_thread.join();
}

void PublisherWaker::request(std::weak_ptr<Wakeable> target) {
  bool wasIdle;
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_requests.push_back(std::move(target));
    wasIdle = m_idle;
    m_idle = false;
  }
  // Only a waker that has gone to sleep needs the system call; a busy one
  // finds the request when it looks again.
  if (wasIdle) m_wake.notify_one();
}

void PublisherWaker::run() {
  std::vector<std::weak_ptr<Wakeable>> batch;
  std::unique_lock<std::mutex> lock(m_mutex);
  while (true) {
    if (m_requests.empty() && !m_stopped) {
      m_idle = true;
      m_wake.wait(lock, [this] { return !m_requests.empty() || m_stopped; });
    }
    if (m_stopped) return;
    batch.swap(m_requests);
    lock.unlock();
    for (auto& weak : batch)
      if (auto target = weak.lock()) target->wakeNow();
    batch.clear();
    lock.lock();
  }
}

}  // namespace RTC
