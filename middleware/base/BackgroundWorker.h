#ifndef TAVRIN_MIDDLEWARE_BACKGROUNDWORKER_H
#define TAVRIN_MIDDLEWARE_BACKGROUNDWORKER_H

#include "middleware/base/InternalHeader.h"

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>

namespace RTC {

// One thread that runs, in order, the chores a port's connections must not
// do on a writer's thread: probing a peer that stopped answering (which may
// hang for the call time-out) and ending a connection whose peer is gone.
//
// Threads: post() from any thread; the thread starts with a chore, leaves
// after a while without one (a port whose peers all answer has none), and
// is joined by stop() or the destructor, which drop chores not yet
// started. A chore must not call stop().
class BackgroundWorker {
 public:
  BackgroundWorker() = default;
  ~BackgroundWorker();

  BackgroundWorker(const BackgroundWorker&) = delete;
  BackgroundWorker& operator=(const BackgroundWorker&) = delete;

  // Queues `chore`; false once stopped (the chore is dropped).
  bool post(std::function<void()> chore);
  void stop();

 private:
  void run();

  std::mutex m_mutex;
  std::condition_variable m_wake;
  std::deque<std::function<void()>> m_chores;
  bool m_stopped = false;
  bool m_running = false;  // the thread is in run() and will take chores
  std::thread m_thread;
};

}  // namespace RTC

#endif
