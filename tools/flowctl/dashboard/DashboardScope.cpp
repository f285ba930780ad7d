/*
 * Turns a snapshot into two lookup tables, component names and port kinds, and answers each query
 * from them under one mutex. update() replaces both tables outright, so whatever the newest
 * snapshot lacks drops out of scope.
 */
#include "tools/flowctl/dashboard/DashboardScope.h"

namespace flowctl {

void DashboardScope::update(const nlohmann::json& snapshot) {
  std::set<std::string> components;
  std::map<std::string, std::string> ports;
  const auto list = snapshot.find("components");
  if (list != snapshot.end() && list->is_array()) {
    for (const auto& component : *list) {
      const std::string name = component.value("name", "");
      if (name.empty()) continue;
      components.insert(name);
      const auto portList = component.find("ports");
      if (portList == component.end() || !portList->is_array()) continue;
      // Port "out" of component "Arm0" gets the key "Arm0:out".
      for (const auto& port : *portList)
        ports[name + ":" + port.value("name", "")] = port.value("kind", "");
    }
  }
  // Parsing ran unlocked; one lock covers both swaps, so no reader sees mixed snapshots, and the
  // old contents are freed after it is released.
  std::lock_guard<std::mutex> lock(m_mutex);
  m_components.swap(components);
  m_ports.swap(ports);
}

bool DashboardScope::hasComponent(const std::string& name) const {
  std::lock_guard<std::mutex> lock(m_mutex);
  return m_components.count(name) != 0;
}

std::string DashboardScope::portKind(const std::string& address) const {
  std::lock_guard<std::mutex> lock(m_mutex);
  const auto it = m_ports.find(address);
  return it == m_ports.end() ? "" : it->second;
}

std::vector<std::string> DashboardScope::portsOfKind(const std::string& kind) const {
  std::lock_guard<std::mutex> lock(m_mutex);
  std::vector<std::string> out;
  for (const auto& [address, k] : m_ports)
    if (k == kind) out.push_back(address);
  return out;
}

}  // namespace flowctl
