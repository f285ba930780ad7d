#ifndef TAVRIN_TIMER_H
#define TAVRIN_TIMER_H

#include <chrono>
#include <cstddef>
#include <cstdint>

#pragma push_macro("TAVRIN_INCLUDING_INTERNALS")
#define TAVRIN_INCLUDING_INTERNALS
#include "middleware/runtime/TimerSet.h"
#pragma pop_macro("TAVRIN_INCLUDING_INTERNALS")

namespace tavrin {

class Component;

// A timer of a component, made by Component::addTimer(): its callback runs
// every period on the component's timer thread, from the component's
// initialisation until it is ended. Timers of one component never run
// their callbacks at once with each other; ticks keep to an absolute
// schedule (no drift), and a tick that begins a whole period or more late
// is counted as an overrun (`flowctl show` lists period, ticks and
// overruns of each timer).
//
// Threads: every member from any thread, the timer's own callback included.
class Timer {
 public:
  // From now on, one tick every `period` (positive; std::invalid_argument
  // otherwise), the first one period from now.
  void setPeriod(std::chrono::nanoseconds period) { m_set->setPeriod(m_index, period); }
  // No tick once this returns (a callback under way finishes first, unless
  // the call comes from the callback itself). A cancelled timer stays so.
  void cancel() { m_set->cancel(m_index); }

  // 0 once cancelled.
  std::chrono::nanoseconds period() const { return m_set->period(m_index); }
  std::uint64_t ticks() const { return m_set->figures(m_index).ticks; }
  std::uint64_t overruns() const { return m_set->figures(m_index).overruns; }

 private:
  friend class Component;
  Timer(RTC::TimerSet& set, std::size_t index) : m_set(&set), m_index(index) {}

  RTC::TimerSet* m_set;
  std::size_t m_index;
};

}  // namespace tavrin

#endif
