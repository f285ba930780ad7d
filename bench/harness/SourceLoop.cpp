#include "bench/harness/SourceLoop.h"

#include <vector>

#include "bench/harness/BenchClock.h"
#include "bench/harness/LatencyStats.h"
#include "bench/harness/StartGate.h"

namespace bench {

nlohmann::json SourceLoop::run(const Send& send, const std::string& readyFields) {
  const uint32_t total = m_options.warmup + m_options.count;
  std::vector<int64_t> callNs;
  callNs.reserve(m_options.count);

  StartGate::announceReady(readyFields);
  const int64_t start = StartGate::awaitGo();

  const bool paced = m_options.rate > 0.0;
  const double periodNs = paced ? 1e9 * m_options.sources / m_options.rate : 0.0;
  const double phaseNs = paced ? 1e9 * m_options.sourceId / m_options.rate : 0.0;

  uint64_t failures = 0;
  int64_t late = 0;
  int64_t measuredStart = 0;
  BenchClock::sleepUntilNs(start);
  for (uint32_t seq = 0; seq < total; ++seq) {
    if (paced) {
      const int64_t due = start + static_cast<int64_t>(phaseNs + periodNs * seq);
      if (BenchClock::nowNs() > due + static_cast<int64_t>(periodNs)) ++late;
      BenchClock::sleepUntilNs(due);
    }
    WireSample sample;
    sample.data = WireSample::pack(m_options.sourceId, seq);
    const int64_t before = BenchClock::nowNs();
    if (seq == m_options.warmup) measuredStart = before;
    sample.setStampNs(before);
    const bool ok = send(sample);
    const int64_t after = BenchClock::nowNs();
    if (!ok) ++failures;
    if (seq >= m_options.warmup) callNs.push_back(after - before);
  }
  const int64_t end = BenchClock::nowNs();

  nlohmann::json result;
  result["role"] = "source";
  result["source_id"] = m_options.sourceId;
  result["sent"] = total;
  result["warmup"] = m_options.warmup;
  result["failures"] = failures;
  result["late"] = late;
  result["rate"] = m_options.rate;
  const double seconds = (end - measuredStart) / 1e9;
  result["measured_seconds"] = seconds;
  result["send_rate"] = seconds > 0 ? m_options.count / seconds : 0.0;
  result["call_ns"] = LatencyStats::of(std::move(callNs)).toJson();
  return result;
}

}  // namespace bench
