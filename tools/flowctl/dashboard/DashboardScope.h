#ifndef TAVRIN_TOOLS_FLOWCTL_DASHBOARDSCOPE_H
#define TAVRIN_TOOLS_FLOWCTL_DASHBOARDSCOPE_H

#include <map>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace flowctl {

// What the dashboard may reach on a page's behalf: the components of its
// newest snapshot and their ports, named exactly as the snapshot names
// them. A plot or a control request that names anything else (another
// address, an IOR, a corbaloc: reference) is refused before any call
// leaves the tool, so that no page can make the dashboard talk to an
// endpoint of its choosing.
//
// Threads: any.
class DashboardScope {
 public:
  // Takes the components of a snapshot ({"components":[{"name","ports":
  // [{"name","kind"}]}]}); one without components leaves nothing in scope.
  void update(const nlohmann::json& snapshot);

  bool hasComponent(const std::string& name) const;
  // The kind ("DataOutPort", "DataInPort", ...) of the port "COMPONENT:PORT",
  // "" when the snapshot shows no such port.
  std::string portKind(const std::string& address) const;
  // Every port of that kind the snapshot shows, "COMPONENT:PORT", sorted.
  std::vector<std::string> portsOfKind(const std::string& kind) const;

 private:
  mutable std::mutex m_mutex;
  std::set<std::string> m_components;
  std::map<std::string, std::string> m_ports;
};

}  // namespace flowctl

#endif
