/*
 * Sorts the durations once in of(), so that percentiles, minimum and maximum are plain index
 * lookups afterwards. An empty set reports 0 throughout.
 */
#include "bench/harness/LatencyStats.h"

#include <algorithm>
#include <cmath>

namespace bench {

LatencyStats LatencyStats::of(std::vector<int64_t> values) {
  LatencyStats stats;
  std::sort(values.begin(), values.end());
  long double sum = 0;
  for (int64_t v : values) sum += v;
  stats.m_mean = values.empty() ? 0.0 : static_cast<double>(sum / values.size());
  stats.m_sorted = std::move(values);
  return stats;
}

int64_t LatencyStats::percentile(double p) const {
  if (m_sorted.empty()) return 0;
  // The rank counts from 1: for 20 values p99 gives ceil(19.8) = 20, hence index 19, the largest.
  // Ranks below 1 take the first value, and ranks past the end are clamped to the last.
  const double rank = std::ceil(p / 100.0 * static_cast<double>(m_sorted.size()));
  size_t index = rank < 1.0 ? 0 : static_cast<size_t>(rank) - 1;
  return m_sorted[std::min(index, m_sorted.size() - 1)];
}

nlohmann::json LatencyStats::toJson() const {
  nlohmann::json j;
  j["count"] = m_sorted.size();
  j["min"] = m_sorted.empty() ? 0 : m_sorted.front();
  j["p50"] = percentile(50.0);
  j["p90"] = percentile(90.0);
  j["p99"] = percentile(99.0);
  j["p999"] = percentile(99.9);
  j["max"] = m_sorted.empty() ? 0 : m_sorted.back();
  j["mean"] = m_mean;
  return j;
}

}  // namespace bench
