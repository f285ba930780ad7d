/*
 * Keeps a bounded queue of numbered messages under one mutex, and leaves each reader to remember
 * the last number it saw. Publishing and closing rouse readers in two ways: the condition variable
 * for those blocked in next(), the wake function for one that polls.
 */
#include "tools/flowctl/dashboard/EventStream.h"

namespace flowctl {

void EventStream::publish(const std::string& name, const std::string& data) {
  std::function<void()> wake;
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_events.push_back(Event{++m_sequence, name, data});
    while (m_events.size() > m_history) m_events.pop_front();
    // Copied under the lock but called after it is let go, so that a wake function that calls back
    // into this stream does not deadlock.
    wake = m_wake;
  }
  m_changed.notify_all();
  if (wake) wake();
}

void EventStream::setWake(std::function<void()> wake) {
  std::lock_guard<std::mutex> lock(m_mutex);
  m_wake = std::move(wake);
}

std::vector<EventStream::Event> EventStream::next(std::uint64_t after,
                                                  std::chrono::milliseconds limit) {
  std::unique_lock<std::mutex> lock(m_mutex);
  // With after = 5 and m_sequence = 7 this does not wait, and the loop below returns 6 and 7, or
  // whichever of them is still kept.
  m_changed.wait_for(lock, limit, [&] { return m_closed || m_sequence > after; });
  std::vector<Event> out;
  if (m_closed) return out;
  for (const Event& e : m_events)
    if (e.sequence > after) out.push_back(e);
  return out;
}

std::vector<EventStream::Event> EventStream::since(std::uint64_t after) const {
  std::lock_guard<std::mutex> lock(m_mutex);
  std::vector<Event> out;
  for (const Event& e : m_events)
    if (e.sequence > after) out.push_back(e);
  return out;
}

void EventStream::close() {
  std::function<void()> wake;
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_closed = true;
    wake = m_wake;
  }
  m_changed.notify_all();
  if (wake) wake();
}

std::uint64_t EventStream::sequence() const {
  std::lock_guard<std::mutex> lock(m_mutex);
  return m_sequence;
}

bool EventStream::closed() const {
  std::lock_guard<std::mutex> lock(m_mutex);
  return m_closed;
}

std::string EventStream::format(const Event& event) {
  return "id: " + std::to_string(event.sequence) + "\nevent: " + event.name + "\ndata: " +
         event.data + "\n\n";
}

}  // namespace flowctl
