/*
 * Times one source's send calls and boils them down to a JSON summary. After the start time, each
 * turn of the loop waits for its slot if paced, stamps a sample, hands it to the caller's send
 * function and reads the clock again. Warm-up calls are sent and counted as sent, but only later
 * ones enter the duration list that feeds the call file and the statistics.
 */
#include "bench/harness/SourceLoop.h"

#include <fstream>
#include <stdexcept>
#include <vector>

#include "bench/harness/BenchClock.h"
#include "bench/harness/LatencyStats.h"
#include "bench/harness/StartGate.h"

namespace bench {

nlohmann::json SourceLoop::run(const Send& send, const std::string& readyFields) {
  const uint32_t total = m_options.warmup + m_options.count;
  std::vector<int64_t> callNs;
  callNs.reserve(m_options.count);
  const bool logCalls = !m_options.callsPath.empty();
  std::vector<int64_t> callStartNs;
  if (logCalls) callStartNs.reserve(m_options.count);

  StartGate::announceReady(readyFields);
  const int64_t start = StartGate::awaitGo();

  const bool paced = m_options.rate > 0.0;
  // With rate 1000 and 4 sources, each source sends every 4 ms; source 1 starts 1 ms in, so its
  // sample 2 is due at 9 ms.
  const double periodNs = paced ? 1e9 * m_options.sources / m_options.rate : 0.0;
  const double phaseNs = paced ? 1e9 * m_options.sourceId / m_options.rate : 0.0;

  uint64_t failures = 0;
  int64_t late = 0;
  int64_t measuredStart = 0;
  const int64_t stopAt = m_options.durationMs > 0 ? start + m_options.durationMs * 1000000 : 0;
  uint32_t sent = 0;
  BenchClock::sleepUntilNs(start);
  for (uint32_t seq = 0; seq < total; ++seq) {
    if (stopAt && BenchClock::nowNs() >= stopAt) break;
    if (paced) {
      const int64_t due = start + static_cast<int64_t>(phaseNs + periodNs * seq);
      // Late means more than one whole period behind; the sample is still sent, and later due
      // times do not shift.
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
    ++sent;
    if (!ok) ++failures;
    if (seq >= m_options.warmup) {
      callNs.push_back(after - before);
      if (logCalls) callStartNs.push_back(before);
    }
  }
  const int64_t end = BenchClock::nowNs();
  // Taken before callNs is moved from below. It is 0 when the time limit ends the run during
  // warm-up; measuredStart is then unset and must not be used.
  const uint32_t measured = static_cast<uint32_t>(callNs.size());
  if (logCalls) {
    std::ofstream out(m_options.callsPath);
    for (size_t i = 0; i < callNs.size(); ++i) out << callStartNs[i] << ' ' << callNs[i] << '\n';
    if (!out) throw std::runtime_error("cannot write " + m_options.callsPath);
  }

  nlohmann::json result;
  result["role"] = "source";
  result["source_id"] = m_options.sourceId;
  result["sent"] = sent;
  result["measured"] = measured;
  result["warmup"] = m_options.warmup;
  result["failures"] = failures;
  result["late"] = late;
  result["rate"] = m_options.rate;
  const double seconds = measured ? (end - measuredStart) / 1e9 : 0.0;
  result["measured_seconds"] = seconds;
  result["send_rate"] = seconds > 0 ? measured / seconds : 0.0;
  result["call_ns"] = LatencyStats::of(std::move(callNs)).toJson();
  return result;
}

}  // namespace bench
