/*
 * Makes a connection through one port and ends it no later than the object's own destruction. The
 * constructor fills m_profile and hands it to connect(); reference() later reads from that same
 * profile. stats() instead asks the port anew for its counters, which lossReport() adds up into
 * one line. Both find nothing once the connection is ended, so they must be called before
 * disconnect().
 */
#include "tools/flowctl/client/PortConnection.h"

#include <exception>
#include <string>

#include "middleware/base/NVUtil.h"
#include "middleware/base/ReturnCode.h"
#include "tools/flowctl/ToolError.h"

namespace flowctl {

CORBA::Any PortConnection::stringValue(const std::string& value) {
  CORBA::Any any;
  any <<= value.c_str();
  return any;
}

CORBA::Any PortConnection::objectValue(CORBA::Object_ptr object) {
  CORBA::Any any;
  any <<= object;  // copies the reference
  return any;
}

PortConnection::PortConnection(Session& session, const PortHandle& port, const std::string& name,
                               const std::vector<RTC::PortService_ptr>& ports,
                               const Properties& properties)
    : m_session(session), m_port(port) {
  m_profile.name = CORBA::string_dup(name.c_str());
  m_profile.connector_id = CORBA::string_dup("");
  m_profile.ports.length(static_cast<CORBA::ULong>(ports.size()));
  // The profile releases its references when it is destroyed, so it gets duplicates and the caller
  // keeps its own.
  for (CORBA::ULong i = 0; i < ports.size(); ++i)
    m_profile.ports[i] = RTC::PortService::_duplicate(ports[i]);
  m_profile.properties.length(static_cast<CORBA::ULong>(properties.size()));
  for (CORBA::ULong i = 0; i < properties.size(); ++i) {
    m_profile.properties[i].name = CORBA::string_dup(properties[i].first.c_str());
    m_profile.properties[i].value = properties[i].second;
  }
  const RTC::ReturnCode_t rc =
      m_session.remote(m_port.label, [&] { return m_port.ref->connect(m_profile); });
  if (rc != RTC::RTC_OK) {
    // The port says why in the profile it hands back.
    const std::string reason = NVUtil::toString(m_profile.properties, "connector.error");
    throw ToolError::failed(m_port.label + " refused the connection: " + RTC::toString(rc) +
                            (reason.empty() ? std::string() : " (" + reason + ")"));
  }
  // Set last: a constructor that throws never has its destructor run, so a refused connection is
  // not followed by a disconnect.
  m_connected = true;
}

PortConnection::~PortConnection() {
  if (!m_connected) return;
  // Only reached on the way out of a failure, which is the one line the
  // user gets; a failing clean-up here would only repeat it.
  try {
    disconnect();
  } catch (...) {
  }
}

CORBA::Object_ptr PortConnection::reference(const char* key) const {
  return NVUtil::findObject(m_profile.properties, key);
}

std::map<std::string, std::string> PortConnection::stats() const {
  std::map<std::string, std::string> out;
  if (!m_connected) return out;
  const std::string id = this->id();
  static const std::string prefix = "connector.stats.";
  try {
    RTC::ConnectorProfileList_var list = m_port.ref->get_connector_profiles();
    for (CORBA::ULong i = 0; i < list->length(); ++i) {
      if (id != static_cast<const char*>(list[i].connector_id)) continue;
      const SDOPackage::NVList& props = list[i].properties;
      for (CORBA::ULong j = 0; j < props.length(); ++j) {
        const std::string name = static_cast<const char*>(props[j].name);
        // Only the counters pass, and they lose the prefix: "connector.stats.dropped.queue_full"
        // is returned as "dropped.queue_full".
        if (name.compare(0, prefix.size(), prefix) != 0) continue;
        const char* value = nullptr;
        // The extracted pointer belongs to the Any, so the text is copied into the map while the
        // list still exists. Values that are not strings are skipped.
        if (props[j].value >>= value) out[name.substr(prefix.size())] = value;
      }
    }
  } catch (const CORBA::Exception&) {
    out.clear();
  }
  return out;
}

std::string PortConnection::lossReport() const {
  const std::map<std::string, std::string> counters = stats();
  // A counter that is missing or does not read as a number counts as 0, so the report does not
  // fail over it. An empty report can therefore also mean that the counters could not be had.
  auto count = [&counters](const char* name) -> unsigned long long {
    const auto it = counters.find(name);
    if (it == counters.end()) return 0;
    try {
      return std::stoull(it->second);
    } catch (const std::exception&) {
      return 0;
    }
  };
  const unsigned long long full = count("dropped.queue_full");
  const unsigned long long unanswered =
      count("skipped.backing_off") + count("may_be_lost") + count("dropped.failed");
  if (full + unanswered == 0) return "";
  std::string why;
  if (full > 0) why = "the tool fell behind by a whole queue (" + std::to_string(full) + ")";
  if (unanswered > 0)
    why += (why.empty() ? "" : "; ") + std::string("the tool did not answer in time (") +
           std::to_string(unanswered) + ")";
  // With 3 dropped on a full queue, 1 skipped and 1 failed, `full` is 3 and `unanswered` 2: the
  // line starts with "5 samples" and gives both causes, joined by "; ".
  return std::to_string(full + unanswered) + " samples were dropped at " + m_port.label + ": " +
         why;
}

void PortConnection::disconnect() {
  if (!m_connected) return;
  // Cleared before the call, so a disconnect that fails is not tried again by the destructor, and
  // a second call does nothing.
  m_connected = false;
  const std::string id = this->id();
  const RTC::ReturnCode_t rc =
      m_session.remote(m_port.label, [&] { return m_port.ref->disconnect(id.c_str()); });
  if (rc != RTC::RTC_OK)
    throw ToolError::failed(m_port.label + " refused to end connection '" + id +
                            "': " + RTC::toString(rc));
}

}  // namespace flowctl
