/*
 * Builds a JSON picture of the running system by walking from the directory's components to their
 * ports, and from there to the connector profiles. take() calls addComponent() per component,
 * which calls addConnection() per profile, and both append to the shared m_json. The remote
 * failures caught on the way shorten a component's entry or skip a port instead of ending the
 * walk. Repeated connections are removed last, once every port has been visited.
 */
#include "tools/flowctl/SystemSnapshot.h"

#include <set>

#include "middleware/NVUtil.h"

namespace flowctl {

namespace {

constexpr const char* kStats = "connector.stats.";

// The counters and state, under their names without the prefix.
nlohmann::json statsOf(const SDOPackage::NVList& properties) {
  // Starts as an object so that a connector without counters gives {}; stats.value() in
  // addConnection() would throw on null.
  nlohmann::json stats = nlohmann::json::object();
  const std::string prefix = kStats;
  for (CORBA::ULong k = 0; k < properties.length(); ++k) {
    const std::string key = static_cast<const char*>(properties[k].name);
    // Matches at position 0 only: "connector.stats.sent" is stored as "sent".
    if (key.rfind(prefix, 0) == 0)
      stats[key.substr(prefix.size())] = NVUtil::toString(properties, key.c_str());
  }
  return stats;
}

}  // namespace

SystemSnapshot SystemSnapshot::take(Session& session) {
  SystemSnapshot snapshot;
  PeerDirectory directory(session);
  for (const auto& [path, rtc] : directory.components())
    snapshot.addComponent(session, directory, path, rtc.in());
  // Each connection is seen from both its ports; one entry is enough.
  nlohmann::json unique = nlohmann::json::array();
  std::set<std::string> seen;
  for (const auto& c : snapshot.m_json["connections"])
    if (seen.insert(c["id"].get<std::string>()).second) unique.push_back(c);
  snapshot.m_json["connections"] = unique;
  return snapshot;
}

void SystemSnapshot::addComponent(Session& session, PeerDirectory& directory,
                                  const std::string& path, RTC::RTObject_ptr component) {
  nlohmann::json entry = {{"name", path}, {"ports", nlohmann::json::array()}};
  // A failed state query does not end the work: the ports are still asked for, and if that fails
  // too the component stays listed with an empty port list.
  try {
    entry["state"] = session.stateOf(component, path);
  } catch (const ToolError&) {
    entry["state"] = "unreachable";
  }
  RTC::PortServiceList_var ports;
  try {
    ports = component->get_ports();
  } catch (const CORBA::SystemException&) {
    m_json["components"].push_back(entry);
    return;
  }
  for (CORBA::ULong i = 0; i < ports->length(); ++i) {
    RTC::PortProfile_var profile;
    try {
      profile = ports[i]->get_port_profile();
    } catch (const CORBA::SystemException&) {
      continue;
    }
    const PeerDirectory::Peer self = directory.describe(ports[i]);
    const std::string kind = NVUtil::toString(profile->properties, "port.port_type");
    entry["ports"].push_back({{"name", self.port},
                              {"kind", kind},
                              {"type", NVUtil::toString(profile->properties, "dataport.data_type")}});
    const RTC::ConnectorProfileList& list = profile->connector_profiles;
    // A port of any kind but "DataInPort" is put on the "from" side, so the out-port and the
    // in-port of one connection report the same direction.
    for (CORBA::ULong c = 0; c < list.length(); ++c)
      addConnection(directory, ports[i], kind != "DataInPort", path + ":" + self.port, list[c]);
  }
  m_json["components"].push_back(entry);
}

void SystemSnapshot::addConnection(PeerDirectory& directory, RTC::PortService_ptr port, bool isOut,
                                   const std::string& self, const RTC::ConnectorProfile& profile) {
  std::string other;
  for (CORBA::ULong k = 0; k < profile.ports.length(); ++k) {
    // Skips the port being visited; the first other port becomes the peer and further ones are
    // ignored.
    if (profile.ports[k]->_is_equivalent(port)) continue;
    const PeerDirectory::Peer peer = directory.describe(profile.ports[k]);
    other = peer.gone ? "(peer gone)" : peer.component + ":" + peer.port;
    break;
  }
  if (other.empty()) return;  // no peer port: a bare or a tool's connection
  const SDOPackage::NVList& p = profile.properties;
  // Read before the entry is built because a "Pull" connection gets an empty subscription, while
  // others fall back to "Flush".
  const std::string flow = NVUtil::toString(p, "dataport.dataflow_type", "Push");
  nlohmann::json stats = statsOf(p);
  m_json["connections"].push_back(
      {{"id", static_cast<const char*>(profile.connector_id)},
       {"from", isOut ? self : other},
       {"to", isOut ? other : self},
       {"interface", NVUtil::toString(p, "dataport.interface_type")},
       {"flow", flow},
       {"subscription", flow == "Pull" ? "" : NVUtil::toString(p, "dataport.subscription_type", "Flush")},
       {"rate", NVUtil::toString(p, "dataport.push_rate", NVUtil::toString(p, "dataport.pull_rate"))},
       {"state", stats.value("state", std::string("unknown"))},
       {"stats", stats}});
}

std::string SystemSnapshot::structure() const {
  nlohmann::json shape = {{"components", m_json["components"]}, {"connections", nlohmann::json::array()}};
  // Each connection becomes an array of four values, so a new "sent" count leaves the string equal
  // but a new state changes it.
  for (const auto& c : m_json["connections"])
    shape["connections"].push_back({c["id"], c["from"], c["to"], c["state"]});
  return shape.dump();
}

}  // namespace flowctl
