/*
 * Keeps the latest intervals between arrivals in a sliding window and computes their statistics on
 * request.
 */
#include "tools/flowctl/client/IntervalStats.h"

#include <algorithm>
#include <cmath>

namespace flowctl {

// At least 1, so that arrival() never drops the interval it has just added.
IntervalStats::IntervalStats(std::size_t window) : m_window(std::max<std::size_t>(window, 1)) {}

void IntervalStats::arrival(Clock::time_point at) {
  ++m_arrivals;
  // The first arrival has no predecessor and adds no interval.
  if (m_last) {
    m_intervals.push_back(std::chrono::duration<double>(at - *m_last).count());
    if (m_intervals.size() > m_window) m_intervals.pop_front();
  }
  m_last = at;
}

std::optional<IntervalStats::Summary> IntervalStats::summary() const {
  if (m_intervals.empty()) return std::nullopt;
  Summary s{};
  s.intervals = m_intervals.size();
  double sum = 0;
  s.minSeconds = m_intervals.front();
  s.maxSeconds = m_intervals.front();
  for (double d : m_intervals) {
    sum += d;
    s.minSeconds = std::min(s.minSeconds, d);
    s.maxSeconds = std::max(s.maxSeconds, d);
  }
  s.meanSeconds = sum / static_cast<double>(s.intervals);
  double squares = 0;
  for (double d : m_intervals) squares += (d - s.meanSeconds) * (d - s.meanSeconds);
  // Divides by the full count, so a single interval gives 0. Intervals of 0.1 and 0.3 s give mean
  // 0.2, deviation 0.1 and 5 Hz.
  s.stdDevSeconds = std::sqrt(squares / static_cast<double>(s.intervals));
  // Arrivals at the same instant can make the mean 0; the rate is then reported as 0.
  s.rateHz = s.meanSeconds > 0 ? 1.0 / s.meanSeconds : 0.0;
  return s;
}

}  // namespace flowctl
