#ifndef TAVRIN_TESTS_PORTTESTSUPPORT_H
#define TAVRIN_TESTS_PORTTESTSUPPORT_H

// Helpers shared by the buffer and port tests.

#include <fcntl.h>
#include <unistd.h>

#include <BasicDataType.hh>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <ostream>
#include <stdexcept>
#include <string>
#include <thread>

#include "dataport/buffer/RingBuffer.h"
#include "middleware/connection/PublisherBase.h"

namespace RTC {

inline bool operator==(const TimedLong& a, const TimedLong& b) {
  return a.tm.sec == b.tm.sec && a.tm.nsec == b.tm.nsec && a.data == b.data;
}

inline void PrintTo(const TimedLong& v, std::ostream* os) {
  *os << "{sec=" << v.tm.sec << " nsec=" << v.tm.nsec << " data=" << v.data << "}";
}

}  // namespace RTC

namespace porttest {

// A sample whose three fields are all derived from `data`, so that a sample
// copied while it was being overwritten is detectable (isWhole()).
inline RTC::TimedLong sample(std::int32_t data) {
  RTC::TimedLong v;
  v.tm.sec = static_cast<CORBA::ULong>(data);
  v.tm.nsec = ~static_cast<CORBA::ULong>(data);
  v.data = data;
  return v;
}

inline bool isWhole(const RTC::TimedLong& v) {
  return v.tm.sec == static_cast<CORBA::ULong>(v.data) && v.tm.nsec == ~v.tm.sec;
}

inline RTC::TimedLong zeroSample() {
  RTC::TimedLong v;
  v.tm.sec = 0;
  v.tm.nsec = 0;
  v.data = 0;
  return v;
}

// Polls `done` until it holds or 10 s have passed; returns whether it held.
inline bool waitUntil(const std::function<bool()>& done) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::microseconds(200));
  }
  return true;
}

// Counts update() calls; runs `onUpdate` (if set) inside each one.
class CountingPublisher : public RTC::PublisherBase {
 public:
  void update() override {
    if (onUpdate) onUpdate();
    m_updates.fetch_add(1);
  }
  void stop() override {}
  int updates() const { return m_updates.load(); }

  std::function<void()> onUpdate;  // set before the publisher is attached

 private:
  std::atomic<int> m_updates{0};
};

// A ring buffer whose fullness the test switches, and which counts how often
// the ports test it, so a test can tell that a wait is under way.
template <class T>
class ProbeBuffer : public RTC::RingBuffer<T> {
 public:
  explicit ProbeBuffer(long length) : RTC::RingBuffer<T>(length) {}

  bool isFull() const override {
    m_fullTests.fetch_add(1);
    return m_full.load();
  }
  bool isEmpty() const override {
    m_emptyTests.fetch_add(1);
    return RTC::RingBuffer<T>::isEmpty();
  }

  void setFull(bool full) { m_full.store(full); }
  int fullTests() const { return m_fullTests.load(); }
  int emptyTests() const { return m_emptyTests.load(); }

 private:
  std::atomic<bool> m_full{false};
  mutable std::atomic<int> m_fullTests{0};
  mutable std::atomic<int> m_emptyTests{0};
};

// Sends file descriptor 1 to a temporary file while it lives.
// Construct and destroy on the test's main thread.
class StdoutCapture {
 public:
  StdoutCapture() {
    char path[] = "/tmp/tavrin-stdout-XXXXXX";
    m_fd = mkstemp(path);
    if (m_fd < 0) throw std::runtime_error("cannot create a temporary file");
    unlink(path);
    std::fflush(stdout);
    m_saved = dup(STDOUT_FILENO);
    if (m_saved < 0 || dup2(m_fd, STDOUT_FILENO) < 0) {
      throw std::runtime_error("cannot redirect standard output");
    }
  }
  ~StdoutCapture() {
    std::fflush(stdout);
    dup2(m_saved, STDOUT_FILENO);
    close(m_saved);
    close(m_fd);
  }
  StdoutCapture(const StdoutCapture&) = delete;
  StdoutCapture& operator=(const StdoutCapture&) = delete;

  // Everything written to standard output so far.
  std::string text() const {
    std::fflush(stdout);
    std::string out;
    char chunk[4096];
    off_t offset = 0;
    for (;;) {
      const ssize_t n = pread(m_fd, chunk, sizeof chunk, offset);
      if (n <= 0) break;
      out.append(chunk, static_cast<std::size_t>(n));
      offset += n;
    }
    return out;
  }

 private:
  int m_fd = -1;
  int m_saved = -1;
};

// Counts the lines of `text` that are exactly `line`, and all lines.
struct LineCount {
  std::size_t matching = 0;
  std::size_t total = 0;
};

inline LineCount countLines(const std::string& text, const std::string& line) {
  LineCount count;
  std::size_t begin = 0;
  while (begin < text.size()) {
    std::size_t end = text.find('\n', begin);
    if (end == std::string::npos) end = text.size();
    ++count.total;
    if (text.compare(begin, end - begin, line) == 0) ++count.matching;
    begin = end + 1;
  }
  return count;
}

}  // namespace porttest

#endif
