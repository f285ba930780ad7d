/*
 * Runs the callbacks of one component's timers on a single thread. run() picks the timer due
 * first, sleeps until then, moves its schedule on and calls the callback with the mutex released,
 * so callbacks can use this class themselves. Everything else changes the shared list under the
 * mutex and signals m_changed where the thread or a waiting cancel() must look again. Stopping is
 * final: m_stopping is not reset, so a later start() does nothing.
 */
#include "middleware/runtime/TimerSet.h"

#include <pthread.h>

#include <exception>
#include <stdexcept>

#include "middleware/base/Logger.h"

namespace RTC {

TimerSet::TimerSet(std::string owner) : m_owner(std::move(owner)) {}

TimerSet::~TimerSet() { stop(); }

std::size_t TimerSet::add(std::chrono::nanoseconds period, Callback callback, std::string name) {
  if (period.count() <= 0) throw std::invalid_argument("a timer's period must be positive");
  if (!callback) throw std::invalid_argument("a timer needs a callback");
  std::lock_guard<std::mutex> lock(m_mutex);
  Timer timer;
  // An unnamed timer is called after its index: added as the third, it becomes "timer2".
  timer.name = name.empty() ? "timer" + std::to_string(m_timers.size()) : std::move(name);
  timer.callback = std::move(callback);
  timer.period = period;
  timer.due = Clock::now() + period;
  m_timers.push_back(std::move(timer));
  // Before start() the timer is only stored. Afterwards the first one added launches the thread,
  // and for others the notification lets it see an earlier due time.
  if (m_started) startThreadLocked();
  m_changed.notify_all();
  return m_timers.size() - 1;
}

void TimerSet::setPeriod(std::size_t index, std::chrono::nanoseconds period) {
  if (period.count() <= 0) throw std::invalid_argument("a timer's period must be positive");
  std::lock_guard<std::mutex> lock(m_mutex);
  // at() throws std::out_of_range for an index that add() did not return. Cancelled timers stay in
  // the list, so indices remain valid.
  Timer& timer = m_timers.at(index);
  if (timer.cancelled) return;
  timer.period = period;
  timer.due = Clock::now() + period;
  m_changed.notify_all();
}

void TimerSet::cancel(std::size_t index) {
  std::unique_lock<std::mutex> lock(m_mutex);
  m_timers.at(index).cancelled = true;
  m_changed.notify_all();
  // On the timer thread, waiting for a callback to finish would mean waiting for itself.
  if (std::this_thread::get_id() == m_threadId) return;
  // Waits out a callback of this timer that is already running, so the caller may then free what
  // it uses.
  m_changed.wait(lock, [&] { return m_running != index; });
}

void TimerSet::setRateParameter(std::size_t index, const std::string& name) {
  std::lock_guard<std::mutex> lock(m_mutex);
  m_timers.at(index).rateParameter = name;
}

void TimerSet::setOwner(const std::string& owner) {
  std::lock_guard<std::mutex> lock(m_mutex);
  m_owner = owner;
}

std::chrono::nanoseconds TimerSet::period(std::size_t index) const {
  std::lock_guard<std::mutex> lock(m_mutex);
  const Timer& timer = m_timers.at(index);
  return timer.cancelled ? std::chrono::nanoseconds(0) : timer.period;
}

TimerSet::Figures TimerSet::figures(std::size_t index) const {
  std::lock_guard<std::mutex> lock(m_mutex);
  const Timer& t = m_timers.at(index);
  return {t.name, t.cancelled ? std::chrono::nanoseconds(0) : t.period, t.ticks, t.overruns,
          t.rateParameter};
}

std::vector<TimerSet::Figures> TimerSet::figures() const {
  std::lock_guard<std::mutex> lock(m_mutex);
  std::vector<Figures> out;
  for (const Timer& t : m_timers)
    out.push_back({t.name, t.cancelled ? std::chrono::nanoseconds(0) : t.period, t.ticks,
                   t.overruns, t.rateParameter});
  return out;
}

void TimerSet::start() {
  std::lock_guard<std::mutex> lock(m_mutex);
  if (m_started || m_stopping) return;
  m_started = true;
  // The schedules begin now, not at construction.
  const Clock::time_point now = Clock::now();
  for (Timer& t : m_timers) t.due = now + t.period;
  startThreadLocked();
}

void TimerSet::startThreadLocked() {
  if (m_thread.joinable() || m_timers.empty() || m_stopping) return;
  // The caller holds the mutex, and run() begins by taking it, so m_threadId is set before a
  // callback can compare against it.
  m_thread = std::thread([this] { run(); });
  m_threadId = m_thread.get_id();
}

void TimerSet::stop() {
  std::thread thread;
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_stopping = true;
    m_changed.notify_all();
    // The thread is moved out so that it can be joined without the mutex, which run() needs in
    // order to finish. A second stop() finds nothing to join.
    thread.swap(m_thread);
  }
  // A thread cannot join itself, so a stop from a callback detaches it and the loop ends when that
  // callback returns.
  if (thread.joinable() && thread.get_id() != std::this_thread::get_id()) thread.join();
  else if (thread.joinable()) thread.detach();
}

void TimerSet::run() {
  pthread_setname_np(pthread_self(), "timers");
  std::unique_lock<std::mutex> lock(m_mutex);
  while (!m_stopping) {
    // The timer due first.
    std::size_t next = SIZE_MAX;
    // Finds the earliest due time among timers not cancelled; on a tie the lower index goes first.
    for (std::size_t i = 0; i < m_timers.size(); ++i)
      if (!m_timers[i].cancelled && (next == SIZE_MAX || m_timers[i].due < m_timers[next].due))
        next = i;
    if (next == SIZE_MAX) {
      m_changed.wait(lock);
      continue;
    }
    // Copied, because the wait releases the mutex and an add() may then move the list's storage.
    const Clock::time_point due = m_timers[next].due;
    if (Clock::now() < due) {
      // Woken early by a change: look again.
      m_changed.wait_until(lock, due);
      continue;
    }
    Timer& timer = m_timers[next];
    const Clock::time_point now = Clock::now();
    if (now - timer.due >= timer.period) {
      // Late by a period or more: this tick counts as an overrun, and the
      // ones passed meanwhile are skipped, so the schedule stays in place.
      ++timer.overruns;
      // With a period of 10 ms, due at 100 and now 125, this adds 2 periods to give 120, and the
      // line after the block makes the next tick due at 130. That is one overrun and one tick.
      timer.due += timer.period * ((now - timer.due) / timer.period);
    }
    timer.due += timer.period;
    ++timer.ticks;
    // Callback and owner are copied under the mutex, since once it is released the list may be
    // reallocated or the owner renamed. `timer` is not used after that point.
    Callback callback = timer.callback;
    m_running = next;
    const std::string owner = m_owner;
    lock.unlock();
    try {
      callback();
    } catch (const std::exception& e) {
      Logger::error(owner + ": a timer's callback threw: " + e.what());
    } catch (...) {
      Logger::error(owner + ": a timer's callback threw an exception");
    }
    lock.lock();
    // Lets a cancel() waiting for this callback return.
    m_running = SIZE_MAX;
    m_changed.notify_all();
  }
}

}  // namespace RTC
