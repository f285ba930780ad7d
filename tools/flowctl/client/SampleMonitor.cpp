/*
 * Connects a remote out-port to a local sink and runs the loop that feeds arrivals and one-second
 * reports to the caller's two callbacks. The constructor settles the port and its sample type;
 * run() then builds sink, connection and watch in that order, each needing the one before. On a
 * normal end the sink closes first, the connection is ended, and the losses go to standard error.
 */
#include "tools/flowctl/client/SampleMonitor.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <iostream>

#include "tools/flowctl/values/DynamicCodec.h"
#include "tools/flowctl/client/LocalInPort.h"
#include "tools/flowctl/client/PortConnection.h"
#include "tools/flowctl/client/SourceWatch.h"
#include "tools/flowctl/client/StopSignal.h"

namespace flowctl {

SampleMonitor::SampleMonitor(Session& session, const Options& options)
    : m_session(session), m_options(options), m_port(session.port(Address::parse(options.address))) {
  // A port that states no type is let through; a stated type other than DataOutPort is refused.
  if (!m_port.portType.empty() && !m_port.isOutPort())
    throw ToolError::failed(m_port.label + " is a " + m_port.portType + "; " + options.command +
                            " needs a DataOutPort");
  m_type = DynamicCodec::portType(m_port.profile->properties);
  if (CORBA::is_nil(m_type) && (m_port.dataType.empty() || m_port.dataType == "TimedLong"))
    m_type = CORBA::TypeCode::_duplicate(RTC::_tc_TimedLong);
  m_typeName = CORBA::is_nil(m_type) ? m_port.dataType : DynamicCodec::typeName(m_type);
}

int SampleMonitor::run(const std::string& header,
                       const std::function<void(const SampleSink::Arrival&)>& sample,
                       const std::function<std::string(std::size_t)>& report) {
  const Options& o = m_options;
  StopSignal stop;
  LocalInPort local(m_session);
  // The expected type must be in place before the connection exists, as samples can arrive from
  // then on. A nil type makes the sink keep values of other types too.
  local.sink().expect(m_type.in());
  PortConnection connection(m_session, m_port, "flowctl-" + o.command, {m_port.ref.in()},
                            local.observerProperties(o.subscription, m_port));
  SourceWatch watch(m_session, m_port, connection.id());
  if (!header.empty()) std::printf("%s\n", header.c_str());
  std::fflush(stdout);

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
      const std::string line = report(fresh);
      // A failed write or flush ends the loop without an exception, so the closing steps below
      // still run.
      outputOpen = std::printf("%s\n", line.c_str()) > 0 && std::fflush(stdout) == 0;
      ++reports;
      fresh = 0;
      // Stepping from the planned time, not from now, keeps reports from drifting. After a stall
      // of several seconds the missed reports follow back to back, the later ones with a fresh
      // count of 0.
      nextReport += std::chrono::seconds(1);
      continue;
    }
    const auto wait = std::min<std::chrono::steady_clock::duration>(
        nextReport - now, std::chrono::milliseconds(100));
    // The cast drops fractions, so a wait of 0.4 ms would become 0 and spin; the extra millisecond
    // prevents that.
    for (const auto& arrival :
         local.sink().take(std::chrono::duration_cast<std::chrono::milliseconds>(wait) +
                           std::chrono::milliseconds(1))) {
      sample(arrival);
      ++fresh;
    }
  }
  local.sink().close();
  watch.stop();
  // The counters are read while the port still has the connection; after disconnect() there would
  // be none to read.
  const std::string loss = connection.lossReport();
  connection.disconnect();
  if (!loss.empty()) std::cerr << "flowctl: " << loss << std::endl;
  if (local.sink().overflowed() > 0)
    std::cerr << "flowctl: " << local.sink().overflowed()
              << " samples did not fit the queue and were not " << o.done << std::endl;
  if (local.sink().foreign() > 0)
    std::cerr << "flowctl: did not " << o.verb << " " << local.sink().foreign() << " values of type "
              << local.sink().foreignType() << ": " << m_port.label << " carries " << m_typeName
              << std::endl;
  return 0;
}

}  // namespace flowctl
