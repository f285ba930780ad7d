#ifndef TAVRIN_MIDDLEWARE_RUNTIME_TIMERSET_H
#define TAVRIN_MIDDLEWARE_RUNTIME_TIMERSET_H

#include "middleware/base/InternalHeader.h"

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace RTC {

// The timers of one component, run by one thread of their own: callbacks
// of one component's timers never run at once with each other.
//
// Each timer keeps to an absolute schedule on the monotonic clock: its n-th
// tick is due at start + n * period, whatever the callbacks cost, so the
// ticks do not drift. A tick that begins a whole period or more after it
// was due counts as an overrun; the ticks due meanwhile are not made up in
// a burst, the next one is due at its own place on the schedule.
//
// Threads: every member may be called from any thread, a timer's own
// callback included. The thread runs between start() and stop().
class TimerSet {
 public:
  using Callback = std::function<void()>;
  struct Figures {
    std::string name;
    std::chrono::nanoseconds period{0};  // 0 once cancelled
    std::uint64_t ticks = 0;
    std::uint64_t overruns = 0;
    std::string rateParameter;
  };

  // `owner` names the component in the lines a failing callback gives.
  explicit TimerSet(std::string owner);
  ~TimerSet();

  TimerSet(const TimerSet&) = delete;
  TimerSet& operator=(const TimerSet&) = delete;

  // A new timer, first due one period after it is added (or after start(),
  // when it is added before). Throws std::invalid_argument for a period
  // that is not positive. Returns its index.
  std::size_t add(std::chrono::nanoseconds period, Callback callback, std::string name);
  // A new period: the next tick is due one new period from now.
  void setPeriod(std::size_t index, std::chrono::nanoseconds period);
  // No tick after this returns, unless called from the timer's own
  // callback, which finishes.
  void cancel(std::size_t index);
  void setRateParameter(std::size_t index, const std::string& name);

  void setOwner(const std::string& owner);

  std::chrono::nanoseconds period(std::size_t index) const;
  Figures figures(std::size_t index) const;
  std::vector<Figures> figures() const;

  // Starts the thread (once there is a timer) and the schedules of the
  // timers added so far.
  void start();
  // Stops the thread after the callback under way; no tick after.
  void stop();

 private:
  using Clock = std::chrono::steady_clock;
  struct Timer {
    std::string name;
    Callback callback;
    std::chrono::nanoseconds period;
    Clock::time_point due;
    std::uint64_t ticks = 0;
    std::uint64_t overruns = 0;
    bool cancelled = false;
    std::string rateParameter;
  };

  void run();
  void startThreadLocked();

  mutable std::mutex m_mutex;
  std::string m_owner;
  std::condition_variable m_changed;  // a timer added or changed, a tick done, stop
  std::vector<Timer> m_timers;
  bool m_started = false;
  bool m_stopping = false;
  std::size_t m_running = SIZE_MAX;  // the timer whose callback runs, SIZE_MAX for none
  std::thread m_thread;
  std::thread::id m_threadId;
};

}  // namespace RTC

#endif
