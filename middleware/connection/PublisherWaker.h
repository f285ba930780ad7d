#ifndef TAVRIN_MIDDLEWARE_PUBLISHERWAKER_H
#define TAVRIN_MIDDLEWARE_PUBLISHERWAKER_H

#include "middleware/base/InternalHeader.h"

#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace RTC {

// Something a writer wants woken without paying for the wake itself.
class Wakeable {
 public:
  virtual ~Wakeable() = default;
  virtual void wakeNow() = 0;
};

// Wakes the push threads of an output port's publishers from a thread of
// its own, so that a write costs the writer at most one wake-up however
// many subscribers wait for it: waking a sleeping thread is a system call,
// and one per subscriber per sample would make the writer pay for every
// subscriber.
//
// Threads: request() from any writer thread; start() from the thread that
// makes a connection. The waking thread starts with the first publisher
// that needs it (a port nobody subscribes to with "New" has none) and is
// owned and joined by the destructor. Requests hold weak references, so a
// publisher that goes away before its wake is simply skipped.
class PublisherWaker {
 public:
  PublisherWaker();
  ~PublisherWaker();

  PublisherWaker(const PublisherWaker&) = delete;
  PublisherWaker& operator=(const PublisherWaker&) = delete;

  // Starts the waking thread if it is not running yet.
  void start();
  void request(std::weak_ptr<Wakeable> target);

 private:
  void run();

  std::mutex m_mutex;  // guards m_requests, m_idle and m_stopped
  std::condition_variable m_wake;
  std::vector<std::weak_ptr<Wakeable>> m_requests;
  bool m_idle = false;
  bool m_stopped = false;
  std::thread m_thread;
};

}  // namespace RTC

#endif
