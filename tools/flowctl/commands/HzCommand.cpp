#include "tools/flowctl/commands/HzCommand.h"

#include <cstdio>
#include <string>

#include <nlohmann/json.hpp>

#include "tools/flowctl/client/IntervalStats.h"
#include "tools/flowctl/client/SampleMonitor.h"

namespace flowctl {

namespace {

constexpr const char* kMethod =
    "arrival intervals at flowctl's own in-port, monotonic clock";

std::string textReport(const IntervalStats& stats, std::size_t fresh) {
  if (fresh == 0) return "no new samples";
  const std::optional<IntervalStats::Summary> s = stats.summary();
  if (!s) return "1 sample, no interval yet";
  char line[160];
  std::snprintf(line, sizeof line,
                "rate %.3f Hz  min %.3f ms  max %.3f ms  std dev %.3f ms  over %zu intervals",
                s->rateHz, s->minSeconds * 1e3, s->maxSeconds * 1e3, s->stdDevSeconds * 1e3,
                s->intervals);
  return line;
}

nlohmann::ordered_json jsonReport(const IntervalStats& stats, std::size_t fresh) {
  nlohmann::ordered_json j;
  const std::optional<IntervalStats::Summary> s = fresh > 0 ? stats.summary() : std::nullopt;
  j["rate_hz"] = s ? nlohmann::ordered_json(s->rateHz) : nlohmann::ordered_json(nullptr);
  j["min_s"] = s ? nlohmann::ordered_json(s->minSeconds) : nlohmann::ordered_json(nullptr);
  j["max_s"] = s ? nlohmann::ordered_json(s->maxSeconds) : nlohmann::ordered_json(nullptr);
  j["std_dev_s"] = s ? nlohmann::ordered_json(s->stdDevSeconds) : nlohmann::ordered_json(nullptr);
  j["intervals"] = s ? s->intervals : 0;
  j["new_samples"] = fresh;
  j["samples"] = stats.arrivals();
  j["method"] = kMethod;
  return j;
}

}  // namespace

int HzCommand::run(Session& session) {
  const Options& o = m_options;
  if (o.window < 1) throw ToolError::usage("--window must be at least 1");
  // Samples of the port's own type are timed, whatever it is; a port that
  // names no type carries TimedLong.
  SampleMonitor monitor(session, {o.address, o.reports, o.subscription, "hz", "time", "timed"});
  const bool json = o.format == "json";
  const std::string header =
      json ? std::string()
           : std::string("# ") + kMethod + ": rate from the mean of the last " +
                 std::to_string(o.window) + " intervals, every second";
  IntervalStats stats(o.window);
  return monitor.run(
      header, [&](const SampleSink::Arrival& arrival) { stats.arrival(arrival.at); },
      [&](std::size_t fresh) {
        return json ? jsonReport(stats, fresh).dump() : textReport(stats, fresh);
      });
}

}  // namespace flowctl
