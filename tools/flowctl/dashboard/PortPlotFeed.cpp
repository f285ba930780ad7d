#include "tools/flowctl/dashboard/PortPlotFeed.h"

#include <algorithm>
#include <chrono>

namespace flowctl {

namespace {

double wallSeconds() {
  return std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
}

std::string rateText() {
  char text[32];
  std::snprintf(text, sizeof text, "%g", PortPlotFeed::kRate);
  return text;
}

}  // namespace

PortPlotFeed::PortPlotFeed(Session& session, const std::string& address, std::function<void()> wake)
    : m_address(address), m_codec(session.orb()) {
  m_stream.setWake(std::move(wake));
  PortHandle port = session.port(Address::parse(address));
  if (!port.portType.empty() && !port.isOutPort())
    throw ToolError::failed(port.label + " is a " + port.portType + "; a plot needs a DataOutPort");
  CORBA::TypeCode_var type = DynamicCodec::portType(port.profile->properties);
  if (CORBA::is_nil(type) && (port.dataType.empty() || port.dataType == "TimedLong"))
    type = CORBA::TypeCode::_duplicate(RTC::_tc_TimedLong);
  m_typeName = CORBA::is_nil(type) ? port.dataType : DynamicCodec::typeName(type);
  m_typeText = CORBA::is_nil(type) ? port.dataType : DynamicCodec::describe(type);
  m_local = std::make_unique<LocalInPort>(session);
  m_local->sink().expect(type.in());
  // Every sample in batches where the port serves them (the oldest dropped
  // and counted when the page's feed falls behind; the writer never waits),
  // else the newest at the page's own rate.
  PortConnection::Properties properties = m_local->observerProperties("", port, "periodic");
  const bool batches = std::any_of(properties.begin(), properties.end(), [](const auto& entry) {
    return entry.first == "dataport.corba_any_batch.inport_ref";
  });
  if (!batches)
    properties.emplace_back("dataport.push_rate", PortConnection::stringValue(rateText()));
  m_connection = std::make_unique<PortConnection>(session, port, "flowctl-dashboard",
                                                  std::vector<RTC::PortService_ptr>{port.ref.in()},
                                                  properties);
  m_thread = std::thread([this] { run(); });
}

PortPlotFeed::~PortPlotFeed() { stop(); }

std::string PortPlotFeed::description() const {
  return nlohmann::json{{"port", m_address}, {"type", m_typeName}, {"typeText", m_typeText}}.dump();
}

void PortPlotFeed::run() {
  const auto spacing = std::chrono::duration_cast<std::chrono::steady_clock::duration>(
      std::chrono::duration<double>(1.0 / kRate));
  auto next = std::chrono::steady_clock::now();
  while (!m_stopping.load()) {
    const auto arrivals = m_local->sink().take(std::chrono::milliseconds(200));
    if (arrivals.empty()) continue;
    nlohmann::ordered_json samples = nlohmann::ordered_json::array();
    const double now = wallSeconds();
    for (const auto& arrival : arrivals) {
      try {
        samples.push_back({{"t", now}, {"v", m_codec.toJson(arrival.sample)}});
      } catch (const std::exception&) {
        // A value the codec cannot read is not plotted; the rest are.
      }
    }
    m_stream.publish("samples", nlohmann::ordered_json{{"port", m_address}, {"samples", samples}}.dump());
    // However the port pushes, the page gets at most kRate updates a second.
    next = std::max(next + spacing, std::chrono::steady_clock::now());
    std::this_thread::sleep_until(next);
  }
}

void PortPlotFeed::stop() { end(""); }

void PortPlotFeed::end(const std::string& note) {
  if (m_stopping.exchange(true)) return;
  if (m_local) m_local->sink().close();
  if (m_thread.joinable()) m_thread.join();
  if (!note.empty())
    m_stream.publish("plot-end", nlohmann::json{{"port", m_address}, {"message", note}}.dump());
  m_stream.close();
  if (m_connection) {
    try {
      m_connection->disconnect();
    } catch (const ToolError&) {
      // The port went away; there is nothing left to end.
      m_connection->release();
    }
  }
  m_connection.reset();
  m_local.reset();
}

}  // namespace flowctl
