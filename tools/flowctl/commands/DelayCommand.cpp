/*
 * Measures how old samples are when they reach the tool. run() checks the window and the port's
 * type, then hands SampleMonitor two callbacks: one turns an arrival into an age in seconds, the
 * other turns the ages held into a text or JSON line. Both capture the deque and the counter by
 * reference, so these locals must live until monitor.run() returns. summarize() works on its own
 * copy and keeps no state.
 */
#include "tools/flowctl/commands/DelayCommand.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <deque>

#include <nlohmann/json.hpp>

#include "tools/flowctl/values/DynamicCodec.h"
#include "tools/flowctl/client/SampleMonitor.h"

namespace flowctl {

std::optional<DelayCommand::Summary> DelayCommand::summarize(std::vector<double> ages) {
  if (ages.empty()) return std::nullopt;
  std::sort(ages.begin(), ages.end());
  Summary s{};
  s.samples = ages.size();
  double sum = 0;
  for (double a : ages) sum += a;
  s.meanSeconds = sum / static_cast<double>(ages.size());
  s.minSeconds = ages.front();
  s.maxSeconds = ages.back();
  const std::size_t mid = ages.size() / 2;
  // With ages 1, 2, 3 and 10, mid is 2 and the median is (2 + 3) / 2 = 2.5; with three ages mid is
  // 1, the middle one. This relies on the sort above.
  s.medianSeconds = ages.size() % 2 == 1 ? ages[mid] : (ages[mid - 1] + ages[mid]) / 2.0;
  return s;
}

int DelayCommand::run(Session& session) {
  const Options& o = m_options;
  if (o.window < 1) throw ToolError::usage("--window must be at least 1");
  SampleMonitor monitor(session, {o.address, o.reports, o.subscription, "delay"});
  if (CORBA::is_nil(monitor.type()))
    throw ToolError::failed(monitor.label() + " carries " + monitor.typeName() +
                            " but publishes no dataport.data_typecode to read its time stamp from");
  // Refusing a type without the field here lets the sample callback read "tm" from each value
  // without checking.
  const long tmIndex = DynamicCodec::timeField(monitor.type());
  if (tmIndex < 0)
    throw ToolError::failed(monitor.label() + " carries " + monitor.typeName() +
                            ", which has no time stamp tm");
  const DynamicCodec codec(session.orb());
  const bool json = o.format == "json";

  std::deque<double> ages;
  std::size_t total = 0;
  auto sample = [&](const SampleSink::Arrival& arrival) {
    // The wall clock when the sample arrived, from how long ago that was.
    const auto arrivedAgo = SampleSink::Clock::now() - arrival.at;
    // Time spent waiting before this callback runs is not counted: a sample handled at 100.25 s
    // that arrived 0.25 s earlier counts as arrived at 100.00 s.
    const double arrived =
        std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch() -
                                      arrivedAgo)
            .count();
    const nlohmann::ordered_json value = codec.toJson(arrival.sample);
    const nlohmann::ordered_json& tm = value.at("tm");
    const double stamped =
        tm.at("sec").get<double>() + tm.at("nsec").get<double>() * 1e-9;
    // Negative when the writer's clock is ahead of this one; it is kept as it is.
    ages.push_back(arrived - stamped);
    // One age goes in per call, so dropping one is enough to hold the window.
    if (ages.size() > o.window) ages.pop_front();
    ++total;
  };
  auto report = [&](std::size_t fresh) -> std::string {
    // Without fresh samples the old ages stay in the window but are not reported again: JSON gets
    // null figures, text a short notice.
    const std::optional<Summary> s =
        fresh > 0 ? summarize(std::vector<double>(ages.begin(), ages.end())) : std::nullopt;
    if (json) {
      nlohmann::ordered_json j;
      auto figure = [&](double Summary::*field) {
        return s ? nlohmann::ordered_json((*s).*field) : nlohmann::ordered_json(nullptr);
      };
      j["mean_s"] = figure(&Summary::meanSeconds);
      j["min_s"] = figure(&Summary::minSeconds);
      j["max_s"] = figure(&Summary::maxSeconds);
      j["p50_s"] = figure(&Summary::medianSeconds);
      j["window_samples"] = s ? s->samples : 0;
      j["new_samples"] = fresh;
      j["samples"] = total;
      return j.dump();
    }
    if (!s) return "no new samples";
    char line[160];
    std::snprintf(line, sizeof line,
                  "delay mean %.3f ms  min %.3f ms  max %.3f ms  p50 %.3f ms  over %zu samples",
                  s->meanSeconds * 1e3, s->minSeconds * 1e3, s->maxSeconds * 1e3,
                  s->medianSeconds * 1e3, s->samples);
    return line;
  };
  const std::string header =
      json ? std::string()
           : "# local wall clock at arrival less each sample's tm, over the last " +
                 std::to_string(o.window) + " samples, every second";
  return monitor.run(header, sample, report);
}

}  // namespace flowctl
