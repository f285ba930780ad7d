#ifndef TAVRIN_BENCH_HARNESS_LATENCYSTATS_H
#define TAVRIN_BENCH_HARNESS_LATENCYSTATS_H

#include <cstdint>
#include <vector>

#include <nlohmann/json.hpp>

namespace bench {

// Order statistics of a set of durations in nanoseconds. Percentiles use
// the nearest-rank rule (the smallest value with at least p% of the set at
// or below it), so every figure reported is a value that was measured.
class LatencyStats {
 public:
  // Sorts a copy; the caller's vector is left as it was.
  static LatencyStats of(std::vector<int64_t> values);

  size_t count() const { return m_sorted.size(); }
  int64_t percentile(double p) const;
  double mean() const { return m_mean; }

  // {"count", "min", "p50", "p90", "p99", "p999", "max", "mean"}, in ns.
  nlohmann::json toJson() const;

 private:
  std::vector<int64_t> m_sorted;
  double m_mean = 0.0;
};

}  // namespace bench

#endif
