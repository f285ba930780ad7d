#ifndef TAVRIN_TOOLS_FLOWCTL_EVENTSTREAM_H
#define TAVRIN_TOOLS_FLOWCTL_EVENTSTREAM_H

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

namespace flowctl {

// Messages for the page's server-sent event streams: a writer publishes,
// every reader gets each message once, in order, from where it started.
// Only the last `history` messages are kept; a reader that falls further
// behind skips to them (a slow browser never holds the writer up).
//
// A reader that cannot wait (the server's one I/O thread) asks with a zero
// limit and is told of news by the wake function.
//
// Threads: any; publish() never blocks on readers.
class EventStream {
 public:
  struct Event {
    std::uint64_t sequence = 0;
    std::string name;  // the SSE event name
    std::string data;  // one line of JSON
  };

  explicit EventStream(std::size_t history = 64) : m_history(history) {}

  void publish(const std::string& name, const std::string& data);

  // The messages after `after` that are still kept, waiting up to
  // `limit` for one. Empty when none came or the stream is closed.
  std::vector<Event> next(std::uint64_t after, std::chrono::milliseconds limit);

  // The messages after `after` that are still kept, at once, also after
  // close() (a stream's last words).
  std::vector<Event> since(std::uint64_t after) const;

  // Called after each publish() and close(), on the thread that did it; it
  // must not block (it writes to an eventfd).
  void setWake(std::function<void()> wake);

  // Wakes every reader; next() returns at once from now on.
  void close();
  bool closed() const;

  // The last message's sequence number (0 before the first): a reader
  // that starts from it gets what is published from now on.
  std::uint64_t sequence() const;

  // The SSE text of an event.
  static std::string format(const Event& event);

 private:
  const std::size_t m_history;
  mutable std::mutex m_mutex;
  std::condition_variable m_changed;
  std::deque<Event> m_events;
  std::uint64_t m_sequence = 0;
  bool m_closed = false;
  std::function<void()> m_wake;
};

}  // namespace flowctl

#endif
