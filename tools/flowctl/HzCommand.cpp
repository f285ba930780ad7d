/*
 * Connects an out-port to a local in-port and alternates between taking arrivals from its sink and
 * printing a report once a second. Two records run side by side: the IntervalStats window lives
 * for the whole run, while fresh counts the arrivals since the last report and decides whether
 * there is a rate to show. The loop ends on a stop signal, the requested number of reports or
 * failed output, and then disconnects; a lost source ends it by exception.
 */
#include "tools/flowctl/HzCommand.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <iostream>

#include <nlohmann/json.hpp>

#include "tools/flowctl/DynamicCodec.h"
#include "tools/flowctl/IntervalStats.h"
#include "tools/flowctl/LocalInPort.h"
#include "tools/flowctl/PortConnection.h"
#include "tools/flowctl/SourceWatch.h"
#include "tools/flowctl/StopSignal.h"

namespace flowctl {

namespace {

constexpr const char* kMethod =
    "arrival intervals at flowctl's own in-port, monotonic clock";

std::string textReport(const IntervalStats& stats, std::size_t fresh) {
  // The window still holds old intervals when a source falls silent, so this test keeps a stale
  // rate from being printed.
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
  // As in the text form, a second without arrivals reports null figures, not old ones.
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
  PortHandle port = session.port(Address::parse(o.address));
  if (!port.portType.empty() && !port.isOutPort())
    throw ToolError::failed(port.label + " is a " + port.portType + "; hz needs a DataOutPort");

  // Samples of the port's own type are timed, whatever it is; a port that
  // names no type carries TimedLong.
  CORBA::TypeCode_var type = DynamicCodec::portType(port.profile->properties);
  // A port that names another type but publishes no type code leaves type nil, and its name then
  // comes from the profile.
  if (CORBA::is_nil(type) && (port.dataType.empty() || port.dataType == "TimedLong"))
    type = CORBA::TypeCode::_duplicate(RTC::_tc_TimedLong);
  const std::string typeName = CORBA::is_nil(type) ? port.dataType : DynamicCodec::typeName(type);

  StopSignal stop;
  LocalInPort local(session);
  // Set before the connection is made, so no sample can arrive ahead of the expected type.
  local.sink().expect(type.in());
  PortConnection connection(session, port, "flowctl-hz", {port.ref.in()},
                            local.pushProperties(o.subscription, port.dataType));
  SourceWatch watch(session, port, connection.id());

  const bool json = o.format == "json";
  if (!json)
    std::printf("# %s: rate from the mean of the last %zu intervals, every second\n", kMethod,
                o.window);
  std::fflush(stdout);

  IntervalStats stats(o.window);
  std::size_t reports = 0;
  std::size_t fresh = 0;
  auto nextReport = std::chrono::steady_clock::now() + std::chrono::seconds(1);
  bool outputOpen = true;
  while (outputOpen && !StopSignal::requested() && !(o.reports && reports >= *o.reports)) {
    if (const auto why = watch.gone()) {
      // Nothing left to disconnect, or nobody to ask.
      local.sink().close();
      connection.release();
      throw ToolError::failed(*why);
    }
    const auto now = std::chrono::steady_clock::now();
    if (now >= nextReport) {
      const std::string line = json ? jsonReport(stats, fresh).dump() : textReport(stats, fresh);
      outputOpen = std::printf("%s\n", line.c_str()) > 0 && std::fflush(stdout) == 0;
      ++reports;
      fresh = 0;
      // Counting from the due time avoids drift. If the loop stalls until 3.2 s, the reports due
      // at 1, 2 and 3 s come out back to back, the last two with no new samples.
      nextReport += std::chrono::seconds(1);
      continue;
    }
    // The 100 ms cap keeps the stop signal and the watch checked between reports. Below, the cast
    // cuts 0.4 ms to 0, so the added millisecond keeps the last wait before a report from becoming
    // a busy loop.
    const auto wait = std::min<std::chrono::steady_clock::duration>(
        nextReport - now, std::chrono::milliseconds(100));
    for (const auto& arrival :
         local.sink().take(std::chrono::duration_cast<std::chrono::milliseconds>(wait) +
                           std::chrono::milliseconds(1))) {
      stats.arrival(arrival.at);
      ++fresh;
    }
  }
  local.sink().close();
  watch.stop();
  connection.disconnect();
  if (local.sink().overflowed() > 0)
    std::cerr << "flowctl: " << local.sink().overflowed()
              << " samples did not fit the queue and were not timed" << std::endl;
  if (local.sink().foreign() > 0)
    std::cerr << "flowctl: did not time " << local.sink().foreign() << " values of type "
              << local.sink().foreignType() << ": " << port.label << " carries " << typeName
              << std::endl;
  return 0;
}

}  // namespace flowctl
