#ifndef TAVRIN_BENCH_HARNESS_SINKRECORDER_H
#define TAVRIN_BENCH_HARNESS_SINKRECORDER_H

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <vector>

#include <nlohmann/json.hpp>

#include "bench/harness/SinkOptions.h"
#include "bench/harness/WireSample.h"

namespace bench {

// Collects arrivals at a sink. record() may be called from any number of
// transport threads at once; waitDone(), summary() and writeRaw() belong to
// the sink's main thread, and summary()/writeRaw() only after waitDone().
class SinkRecorder {
 public:
  explicit SinkRecorder(const SinkOptions& options);

  // `arrivalNs` is read by the caller as soon as the transport hands the
  // sample over, before anything else is done with it.
  void record(const WireSample& sample, int64_t arrivalNs);
  // The samples of one message that carried several, in order: one lock
  // for all of them.
  void record(const WireSample* samples, size_t count, int64_t arrivalNs);

  // Returns true once every expected sample has arrived; false when the
  // idle or the overall limit ran out first.
  bool waitDone();

  // Counts, latency order statistics (ns) and the throughput between the
  // first and the last measured arrival.
  nlohmann::json summary() const;
  void writeRaw() const;

 private:
  // One arrival; m_mutex is held.
  void recordLocked(const WireSample& sample, int64_t arrivalNs);

  const SinkOptions m_options;
  const uint64_t m_expected;

  mutable std::mutex m_mutex;
  std::condition_variable m_changed;
  std::vector<int64_t> m_latencyNs;     // measured samples, arrival order
  std::vector<uint8_t> m_seen;          // per source and sequence number
  std::vector<int64_t> m_lastSeq;       // per source, for reorder counting
  uint64_t m_received = 0;
  uint64_t m_unique = 0;
  uint64_t m_duplicates = 0;
  uint64_t m_reordered = 0;
  uint64_t m_foreign = 0;               // outside any source's range
  int64_t m_firstMeasuredNs = 0;
  int64_t m_lastMeasuredNs = 0;
  int64_t m_lastArrivalNs = 0;
};

}  // namespace bench

#endif
