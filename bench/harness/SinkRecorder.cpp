/*
 * Sorts every arrival into foreign, duplicate or new under one mutex, and keeps a latency for new
 * samples past the warm-up. The main thread sleeps in waitDone() until the unique count reaches
 * the expected one or a limit expires, then takes the figures from the same state.
 */
#include "bench/harness/SinkRecorder.h"

#include <chrono>
#include <fstream>
#include <stdexcept>

#include "bench/harness/BenchClock.h"
#include "bench/harness/LatencyStats.h"

namespace bench {

SinkRecorder::SinkRecorder(const SinkOptions& options)
    : m_options(options),
      m_expected(static_cast<uint64_t>(options.sources) * (options.warmup + options.count)),
      m_seen(m_expected, 0),
      m_lastSeq(options.sources, -1) {
  m_latencyNs.reserve(static_cast<size_t>(options.sources) * options.count);
}

void SinkRecorder::record(const WireSample& sample, int64_t arrivalNs) {
  std::lock_guard<std::mutex> lock(m_mutex);
  recordLocked(sample, arrivalNs);
}

void SinkRecorder::record(const WireSample* samples, size_t count, int64_t arrivalNs) {
  std::lock_guard<std::mutex> lock(m_mutex);
  for (size_t i = 0; i < count; ++i) recordLocked(samples[i], arrivalNs);
}

void SinkRecorder::recordLocked(const WireSample& sample, int64_t arrivalNs) {
  const uint32_t source = sample.source();
  const uint32_t seq = sample.seq();
  const uint32_t perSource = m_options.warmup + m_options.count;
  ++m_received;
  // Set before the checks below, so foreign and duplicate samples also hold off the idle limit.
  m_lastArrivalNs = arrivalNs;
  if (source >= m_options.sources || seq >= perSource) {
    ++m_foreign;
    return;
  }
  // One row of flags per source: with 21000 samples each, source 1 and sequence 5 land at 21005.
  // The range check above keeps the index inside the vector.
  uint8_t& seen = m_seen[static_cast<size_t>(source) * perSource + seq];
  if (seen) {
    ++m_duplicates;
    return;
  }
  seen = 1;
  ++m_unique;
  // Compares with the previous new sample, not the highest so far: 0, 3, 1, 2 counts one
  // reordering.
  if (static_cast<int64_t>(seq) < m_lastSeq[source]) ++m_reordered;
  m_lastSeq[source] = seq;
  if (seq >= m_options.warmup) {
    if (m_latencyNs.empty()) m_firstMeasuredNs = arrivalNs;
    m_lastMeasuredNs = arrivalNs;
    m_latencyNs.push_back(arrivalNs - sample.stampNs());
  }
  if (m_unique == m_expected) m_changed.notify_all();
}

bool SinkRecorder::waitDone() {
  const int64_t began = BenchClock::nowNs();
  std::unique_lock<std::mutex> lock(m_mutex);
  for (;;) {
    if (m_unique == m_expected) return true;
    const int64_t now = BenchClock::nowNs();
    if (now - began > static_cast<int64_t>(m_options.overallMs) * 1000000) return false;
    if (m_received > 0 &&
        now - m_lastArrivalNs > static_cast<int64_t>(m_options.idleMs) * 1000000)
      return false;
    // The wait is cut into 20 ms steps because lost samples never trigger a notification, yet both
    // limits must still be tested.
    m_changed.wait_for(lock, std::chrono::milliseconds(20));
  }
}

nlohmann::json SinkRecorder::summary() const {
  std::lock_guard<std::mutex> lock(m_mutex);
  nlohmann::json j;
  j["role"] = "sink";
  j["expected"] = m_expected;
  j["received"] = m_received;
  j["unique"] = m_unique;
  j["lost"] = m_expected - m_unique;
  j["duplicates"] = m_duplicates;
  j["reordered"] = m_reordered;
  j["foreign"] = m_foreign;
  j["measured"] = m_latencyNs.size();
  j["latency_ns"] = LatencyStats::of(m_latencyNs).toJson();
  const double span = (m_lastMeasuredNs - m_firstMeasuredNs) / 1e9;
  // n arrivals enclose n - 1 intervals, so 1001 samples over one second give 1000 per second.
  // Fewer than two samples or a zero span give 0.
  j["throughput"] = (m_latencyNs.size() > 1 && span > 0) ? (m_latencyNs.size() - 1) / span : 0.0;
  j["first_measured_ns"] = m_firstMeasuredNs;
  j["last_measured_ns"] = m_lastMeasuredNs;
  return j;
}

void SinkRecorder::writeRaw() const {
  if (m_options.rawPath.empty()) return;
  std::lock_guard<std::mutex> lock(m_mutex);
  std::ofstream out(m_options.rawPath);
  if (!out) throw std::runtime_error("cannot write " + m_options.rawPath);
  for (int64_t v : m_latencyNs) out << v << '\n';
}

}  // namespace bench
