#ifndef TAVRIN_BENCH_BRIDGE_LATENCYPROBE_H
#define TAVRIN_BENCH_BRIDGE_LATENCYPROBE_H

#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "bench/harness/BenchClock.h"
#include "bench/harness/LatencyStats.h"

namespace bench {

// The bridge benchmark's payload and its reading: each sample's value is
// the sender's CLOCK_MONOTONIC in seconds (a double holds it to well below
// a nanosecond's worth of error for a machine's uptime), so a receiver in
// any process of the machine takes the latency as now minus the value.
class LatencyProbe {
 public:
  static double stamp() { return static_cast<double>(BenchClock::nowNs()) * 1e-9; }

  // Records one sample; true once `expected` have come.
  bool record(double value) {
    const int64_t latency = BenchClock::nowNs() - static_cast<int64_t>(value * 1e9);
    std::lock_guard<std::mutex> lock(m_mutex);
    m_latencies.push_back(latency);
    return m_latencies.size() >= m_expected;
  }
  void expect(std::size_t count) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_expected = count;
    m_latencies.clear();
    m_latencies.reserve(count);
  }
  // {"count", "p50", ...} in ns, as the relay benchmark's sinks give them.
  std::string json() {
    std::lock_guard<std::mutex> lock(m_mutex);
    return LatencyStats::of(m_latencies).toJson().dump();
  }

 private:
  std::mutex m_mutex;
  std::size_t m_expected = 0;
  std::vector<int64_t> m_latencies;
};

}  // namespace bench

#endif
