#ifndef TAVRIN_TOOLS_FLOWCTL_SYSTEMSNAPSHOT_H
#define TAVRIN_TOOLS_FLOWCTL_SYSTEMSNAPSHOT_H

#include <string>

#include <nlohmann/json.hpp>
#include <RTC.hh>

#include "tools/flowctl/PeerDirectory.h"
#include "tools/flowctl/Session.h"

namespace flowctl {

// One look at the running system, as the dashboard shows it: every
// component bound in the naming service with its lifecycle state and its
// ports, and every connection between two ports (from the out-port to the
// in-port) with its interface, subscription, rate, health state and the
// "connector.stats." counters. Connections without a peer port (a tool's
// own in-port, a bare peer) are left out, as `flowctl graph` leaves them.
//
// Threads: take() uses the session, whose user serialises it.
class SystemSnapshot {
 public:
  static SystemSnapshot take(Session& session);

  // {"components":[{"name","state","ports":[{"name","kind","type"}]}],
  //  "connections":[{"id","from","to","interface","subscription","rate",
  //                  "state","stats":{"sent":"12",...}}]}
  const nlohmann::json& json() const { return m_json; }
  nlohmann::json& json() { return m_json; }

  // What the drawn graph depends on: components, ports, connections and
  // their states, not the counters.
  std::string structure() const;

 private:
  void addComponent(Session& session, PeerDirectory& directory, const std::string& path,
                    RTC::RTObject_ptr component);
  void addConnection(PeerDirectory& directory, RTC::PortService_ptr port, bool isOut,
                     const std::string& self, const RTC::ConnectorProfile& profile);

  nlohmann::json m_json = {{"components", nlohmann::json::array()},
                           {"connections", nlohmann::json::array()}};
};

}  // namespace flowctl

#endif
