/*
 * Hands samples from callers of put() to callers of take() through a bounded queue, with one mutex
 * guarding the queue, the counters and the closed flag. Once closed, it ignores new data, but
 * take() still returns what was queued.
 */
#include "tools/flowctl/SampleSink.h"

#include "tools/flowctl/AnyText.h"

namespace flowctl {

SampleSink::SampleSink(std::size_t capacity) : m_capacity(capacity) {}

void SampleSink::put(const CORBA::Any& data) {
  // Taken before the lock, so that waiting for it does not make the arrival look later.
  const Clock::time_point now = Clock::now();
  const RTC::TimedLong* sample = nullptr;
  const bool isSample = (data >>= sample);
  const std::string typeName = isSample ? std::string() : AnyText::typeName(data);
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    if (m_closed) return;
    if (!isSample) {
      if (m_foreign++ == 0) m_foreignType = typeName;
      return;
    }
    // A full queue drops the new sample and keeps the older ones.
    if (m_queue.size() >= m_capacity) {
      ++m_overflowed;
      return;
    }
    // Copied, because the Any keeps ownership of the extracted value.
    m_queue.push_back({*sample, now});
  }
  m_arrived.notify_one();
}

std::vector<SampleSink::Arrival> SampleSink::take(std::chrono::milliseconds limit) {
  std::unique_lock<std::mutex> lock(m_mutex);
  // Returns early on data or close; at the time limit the result is empty.
  m_arrived.wait_for(lock, limit, [&] { return !m_queue.empty() || m_closed; });
  std::vector<Arrival> out(m_queue.begin(), m_queue.end());
  m_queue.clear();
  return out;
}

void SampleSink::close() {
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_closed = true;
  }
  m_arrived.notify_all();
}

std::size_t SampleSink::overflowed() const {
  std::lock_guard<std::mutex> lock(m_mutex);
  return m_overflowed;
}

std::size_t SampleSink::foreign() const {
  std::lock_guard<std::mutex> lock(m_mutex);
  return m_foreign;
}

std::string SampleSink::foreignType() const {
  std::lock_guard<std::mutex> lock(m_mutex);
  return m_foreignType;
}

}  // namespace flowctl
