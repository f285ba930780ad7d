#ifndef TAVRIN_TOOLS_FLOWCTL_SYSTEMSNAPSHOT_H
#define TAVRIN_TOOLS_FLOWCTL_SYSTEMSNAPSHOT_H

#include <chrono>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>
#include <RTC.hh>

namespace flowctl {

// One look at the running system, as the dashboard shows it: every
// component bound in the naming service with its lifecycle state, whether
// it answers, and its ports, and every connection between two ports (from
// the out-port to the in-port) with its interface, subscription, rate,
// health state and the "connector.stats." counters, which only the
// out-port's copy of a connector profile carries. Connections without a
// peer port (a tool's own in-port, a bare peer) are left out, as `flowctl
// graph` leaves them.
//
// The components are asked in parallel, each call bounded by a short
// time-out, so one that is stopped costs the look that time-out and no
// more: it shows as "not answering". One whose process is gone while its
// name is still bound shows as "dead". Either keeps the ports it had in
// the look before, and the time it last answered, so that its node and
// its edges stay in the picture until its name goes.
//
// Threads: take() runs its calls on threads of its own and touches no
// session; one caller at a time.
class SystemSnapshot {
 public:
  using Bindings = std::vector<std::pair<std::string, RTC::RTObject_var>>;

  static constexpr const char* kAnswering = "answering";
  static constexpr const char* kNotAnswering = "not answering";
  static constexpr const char* kDead = "dead";

  // Looks at each of `bindings` (name, reference); `previous` is the look
  // before, or null. A component's calls end within `timeout`; naming a
  // peer that no bound component owns takes at most as long again.
  static SystemSnapshot take(const Bindings& bindings, const SystemSnapshot* previous,
                             std::chrono::milliseconds timeout);

  // {"components":[{"name","status","state","last_answered",
  //                 "ports":[{"name","kind","type"}],
  //                 "parameters":[ParameterClient::json...],
  //                 "timers":[ParameterClient::json...]}],
  //  "connections":[{"id","from","to","interface","flow","subscription",
  //                  "rate","state","ends","stats":{"sent":"12",...}}]}
  // sorted by name, and by from and to. "status": answering, not
  // answering or dead; "state": the lifecycle state, or the status when
  // the component does not answer; "last_answered": wall-clock seconds,
  // null when it never answered this dashboard. A connection's "ends" is
  // "dead" or "not answering" when one of its components is, else "".
  const nlohmann::json& json() const { return m_json; }
  nlohmann::json& json() { return m_json; }

  // What the drawn graph depends on: components, their ports and status,
  // connections and their states, not the counters.
  std::string structure() const;

  // The ports ("COMPONENT:PORT") of the components that are dead in this
  // look, each with a line saying so for a plot of it.
  std::vector<std::pair<std::string, std::string>> deadPorts() const;

 private:
  struct Port {
    std::string name;
    std::string kind;
    std::string type;
    std::string key;  // PeerDirectory::keyOf
  };
  // What is remembered of a component for the looks after.
  struct Known {
    std::vector<Port> ports;
    double lastAnswered = -1;  // wall-clock seconds; < 0: never
  };

  std::map<std::string, Known> m_known;
  nlohmann::json m_json = {{"components", nlohmann::json::array()},
                           {"connections", nlohmann::json::array()}};
};

}  // namespace flowctl

#endif
