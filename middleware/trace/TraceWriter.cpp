#include "middleware/trace/TraceWriter.h"

#include <unistd.h>

#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <system_error>
#include <thread>

#include "middleware/trace/TraceOutput.h"

namespace RTC {

namespace {

// The writer thread and the one text it is writing. Never destroyed: a
// batch may close on some thread while the process exits, and must then
// find the writer ended rather than gone. The thread itself is joined at
// exit.
class Writer {
 public:
  static Writer& instance() {
    static Writer* const writer = [] {
      auto* w = new Writer;
      std::atexit([] { instance().end(); });
      return w;
    }();
    return *writer;
  }

  std::uint64_t start(const char* text, std::size_t size) {
    std::unique_lock<std::mutex> lock(m_mutex);
    if (m_text != nullptr || m_ended) return 0;
    if (!m_thread.joinable()) {
      try {
        m_thread = std::thread([this] { run(); });
      } catch (const std::system_error&) {
        // No thread to be had: every caller writes its own text.
        m_ended = true;
        return 0;
      }
      m_pid = ::getpid();
    } else if (m_pid != ::getpid()) {
      // A forked child has the state but not the thread.
      m_ended = true;
      return 0;
    }
    m_text = text;
    m_size = size;
    const std::uint64_t ticket = ++m_started;
    m_changed.notify_all();
    return ticket;
  }

  void wait(std::uint64_t ticket) {
    std::unique_lock<std::mutex> lock(m_mutex);
    m_changed.wait(lock, [&] { return m_written >= ticket; });
  }

 private:
  void run() {
    std::unique_lock<std::mutex> lock(m_mutex);
    for (;;) {
      // A text handed over before the end is still written: its caller
      // waits for it.
      m_changed.wait(lock, [this] { return m_text != nullptr || m_ended; });
      if (m_text == nullptr) return;
      const char* text = m_text;
      const std::size_t size = m_size;
      lock.unlock();
      TraceOutput::writeNow(text, size);
      lock.lock();
      m_text = nullptr;
      m_written = m_started;
      m_changed.notify_all();
    }
  }

  void end() {
    std::thread thread;
    {
      std::lock_guard<std::mutex> lock(m_mutex);
      m_ended = true;
      m_changed.notify_all();
      if (m_pid == ::getpid()) thread.swap(m_thread);
    }
    if (thread.joinable()) thread.join();
  }

  std::mutex m_mutex;  // guards everything below
  std::condition_variable m_changed;  // a text handed over or written, or the end
  std::thread m_thread;
  pid_t m_pid = 0;  // the process that started the thread
  const char* m_text = nullptr;  // the text being written, null when free
  std::size_t m_size = 0;
  std::uint64_t m_started = 0;  // tickets handed out
  std::uint64_t m_written = 0;  // tickets whose text is out
  bool m_ended = false;
};

}  // namespace

std::uint64_t TraceWriter::start(const char* text, std::size_t size) {
  return Writer::instance().start(text, size);
}

void TraceWriter::wait(std::uint64_t ticket) {
  if (ticket != 0) Writer::instance().wait(ticket);
}

}  // namespace RTC
