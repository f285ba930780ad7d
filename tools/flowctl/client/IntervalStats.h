#ifndef TAVRIN_TOOLS_FLOWCTL_INTERVALSTATS_H
#define TAVRIN_TOOLS_FLOWCTL_INTERVALSTATS_H

#include <chrono>
#include <cstddef>
#include <deque>
#include <optional>

namespace flowctl {

// The intervals between the last `window` + 1 arrivals, and what `hz`
// reports from them: the rate is the inverse of their mean; min, max and
// the (population) standard deviation are of the intervals themselves.
//
// Threads: one thread only.
class IntervalStats {
 public:
  using Clock = std::chrono::steady_clock;

  struct Summary {
    std::size_t intervals;
    double rateHz;
    double meanSeconds;
    double minSeconds;
    double maxSeconds;
    double stdDevSeconds;
  };

  // `window` at least 1.
  explicit IntervalStats(std::size_t window);

  void arrival(Clock::time_point at);

  // Nothing until two arrivals have been seen.
  std::optional<Summary> summary() const;

  std::size_t arrivals() const { return m_arrivals; }
  std::size_t window() const { return m_window; }

 private:
  std::size_t m_window;
  std::size_t m_arrivals = 0;
  std::optional<Clock::time_point> m_last;
  std::deque<double> m_intervals;  // seconds, oldest first
};

}  // namespace flowctl

#endif
