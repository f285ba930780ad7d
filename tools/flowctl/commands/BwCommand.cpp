/*
 * Measures the bandwidth of a port's samples over a sliding window. run() hands SampleMonitor two
 * callbacks that share one deque and a running total: one records each arrival with its encoded
 * size, the other turns the deque into a text or JSON line. Figures need two recorded samples,
 * since a rate needs a time span.
 */
#include "tools/flowctl/commands/BwCommand.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <deque>
#include <utility>

#include <nlohmann/json.hpp>

#include "tools/flowctl/client/SampleMonitor.h"

namespace flowctl {

std::string BwCommand::rateText(double bytesPerSecond) {
  char text[64];
  // Units step by 1024, so 1536 bytes per second prints as "1.50 KB/s".
  if (bytesPerSecond < 1024.0)
    std::snprintf(text, sizeof text, "%.0f B/s", bytesPerSecond);
  else if (bytesPerSecond < 1024.0 * 1024.0)
    std::snprintf(text, sizeof text, "%.2f KB/s", bytesPerSecond / 1024.0);
  else
    std::snprintf(text, sizeof text, "%.2f MB/s", bytesPerSecond / (1024.0 * 1024.0));
  return text;
}

std::size_t BwCommand::encodedSize(const CORBA::Any& sample) {
  cdrMemoryStream stream;
  sample >>= stream;
  return stream.bufSize();
}

int BwCommand::run(Session& session) {
  const Options& o = m_options;
  // A window of 0 would cap the deque at one entry, and no interval could ever be formed.
  if (o.window < 1) throw ToolError::usage("--window must be at least 1");
  SampleMonitor monitor(session, {o.address, o.reports, o.subscription, "bw"});
  const bool json = o.format == "json";

  // (arrival, bytes) of the last window + 1 samples: the first only starts
  // the time span.
  std::deque<std::pair<SampleSink::Clock::time_point, std::size_t>> seen;
  std::size_t total = 0;
  auto sample = [&](const SampleSink::Arrival& arrival) {
    seen.emplace_back(arrival.at, encodedSize(arrival.sample));
    if (seen.size() > o.window + 1) seen.pop_front();
    ++total;
  };
  auto report = [&](std::size_t fresh) -> std::string {
    const bool figures = fresh > 0 && seen.size() >= 2;
    std::size_t bytes = 0, least = 0, most = 0;
    double seconds = 0;
    if (figures) {
      // Starts from a real size because a minimum started at 0 would stay there; the maximum can
      // start at 0.
      least = seen[1].second;
      // Skips the first entry's bytes, as they arrived before the span began: three 100-byte
      // samples at 0, 1 and 2 s give 200 bytes over 2 s, 100 B/s, not 150.
      for (std::size_t i = 1; i < seen.size(); ++i) {
        bytes += seen[i].second;
        least = std::min(least, seen[i].second);
        most = std::max(most, seen[i].second);
      }
      seconds = std::chrono::duration<double>(seen.back().first - seen.front().first).count();
    }
    const std::size_t counted = figures ? seen.size() - 1 : 0;
    // Samples with equal arrival times give a span of zero, reported as rate 0 rather than divided
    // by.
    const double rate = seconds > 0 ? static_cast<double>(bytes) / seconds : 0.0;
    const double mean = counted > 0 ? static_cast<double>(bytes) / static_cast<double>(counted) : 0.0;
    if (json) {
      // Without figures the measurements are null, so a reader can tell "not measured" from a real
      // 0.
      nlohmann::ordered_json j;
      j["bytes_per_s"] = figures ? nlohmann::ordered_json(rate) : nlohmann::ordered_json(nullptr);
      j["mean_bytes"] = figures ? nlohmann::ordered_json(mean) : nlohmann::ordered_json(nullptr);
      j["min_bytes"] = figures ? nlohmann::ordered_json(least) : nlohmann::ordered_json(nullptr);
      j["max_bytes"] = figures ? nlohmann::ordered_json(most) : nlohmann::ordered_json(nullptr);
      j["window_samples"] = counted;
      j["new_samples"] = fresh;
      j["samples"] = total;
      return j.dump();
    }
    if (fresh == 0) return "no new samples";
    // Fresh samples exist here, so missing figures mean the deque holds just one.
    if (!figures) return "1 sample, no interval yet";
    char line[160];
    std::snprintf(line, sizeof line, "%s  mean %.1f B  min %zu B  max %zu B  over %zu samples",
                  rateText(rate).c_str(), mean, least, most, counted);
    return line;
  };
  const std::string header =
      json ? std::string()
           : "# bytes of each sample's Any in CDR (TypeCode and value) over the last " +
                 std::to_string(o.window) + " samples, every second";
  return monitor.run(header, sample, report);
}

}  // namespace flowctl
