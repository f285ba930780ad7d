/*
 * Searches for a cycle of Flush push connections by walking port and component profiles depth
 * first. closesLoop() works out which components feed the proposed connection and which ones it
 * feeds, then runs reaches() for each pair. reaches() goes from a component through its out-ports
 * to the components fedBy() returns, until it meets the feeding one or has nowhere left to go. The
 * visited list and the path belong to one such search, so nothing is kept between calls.
 */
#include "middleware/connection/FlushLoopCheck.h"

#include <vector>

#include "middleware/connection/LocalInPorts.h"
#include "middleware/base/NVUtil.h"
#include "middleware/connection/PortBase.h"

namespace RTC {

namespace {

// Depth counts from 0 at the first component fed. One at depth 16 is still compared with the
// target but no longer expanded.
constexpr int kMaxDepth = 16;
constexpr std::size_t kMaxVisited = 256;

// A missing entry counts as Push or Flush, so a profile that names neither setting is followed as
// a hop.
bool isFlushPush(const SDOPackage::NVList& properties) {
  const std::string flow = NVUtil::toString(properties, "dataport.dataflow_type", "Push");
  const std::string subscription =
      NVUtil::toString(properties, "dataport.subscription_type", "Flush");
  return (flow == "Push" || flow == "push") && (subscription == "Flush" || subscription == "flush");
}

std::string nameOf(RTObject_ptr component) {
  try {
    ComponentProfile_var profile = component->get_component_profile();
    return static_cast<const char*>(profile->instance_name);
  } catch (const CORBA::SystemException&) {
    return "?";
  }
}

// False when the component's profile says that what comes in on its ports
// never goes on to its out-ports inside the same call (kPassesThrough
// "false"): such a component cannot be a hop of a loop.
bool passesThrough(RTObject_ptr component) {
  try {
    ComponentProfile_var profile = component->get_component_profile();
    return NVUtil::toString(profile->properties, FlushLoopCheck::kPassesThrough, "true") != "false";
  } catch (const CORBA::SystemException&) {
    // A component that does not answer is treated like one without the entry: it may be a hop.
    return true;
  }
}

// The component that owns `port`, nil when it does not answer or has none.
RTObject_ptr ownerOf(PortService_ptr port, std::string* portType = nullptr) {
  try {
    PortProfile_var profile = port->get_port_profile();
    if (portType != nullptr) *portType = NVUtil::toString(profile->properties, "port.port_type");
    return RTObject::_duplicate(profile->owner);
  } catch (const CORBA::SystemException&) {
    return RTObject::_nil();
  }
}

// The components a connection's profile feeds: owners of its in-ports, and
// of this process's in-ports that bare references in it lead to.
std::vector<RTObject_var> fedBy(const ConnectorProfile& connection, PortService_ptr except) {
  std::vector<RTObject_var> fed;
  for (CORBA::ULong i = 0; i < connection.ports.length(); ++i) {
    PortService_ptr port = connection.ports[i];
    if (CORBA::is_nil(port)) continue;
    try {
      // When reaches() calls, `except` is the out-port it came from. Skipping it saves asking for
      // a profile whose port type would rule it out anyway.
      if (!CORBA::is_nil(except) && port->_is_equivalent(except)) continue;
    } catch (const CORBA::SystemException&) {
    }
    std::string type;
    RTObject_var owner = ownerOf(port, &type);
    if (type == "DataInPort" && !CORBA::is_nil(owner)) fed.push_back(owner._retn());
  }
  if (PortBase* local = LocalInPorts::find(connection.properties)) {
    RTObject_var owner = ownerOf(local->getPortRef());
    if (!CORBA::is_nil(owner)) fed.push_back(owner._retn());
  }
  return fed;
}

bool reaches(RTObject_ptr from, RTObject_ptr target, int depth, std::vector<RTObject_var>& visited,
             std::vector<std::string>& path) {
  try {
    if (from->_is_equivalent(target)) return true;
  } catch (const CORBA::SystemException&) {
    return false;
  }
  if (depth >= kMaxDepth || visited.size() >= kMaxVisited) return false;
  // Branches can meet again in one component, and a cycle may not contain the target at all.
  // Expanding each component once per search keeps both from repeating work.
  for (const auto& seen : visited)
    if (seen->_is_equivalent(from)) return false;
  visited.push_back(RTObject::_duplicate(from));
  if (!passesThrough(from)) return false;
  PortServiceList_var ports;
  try {
    ports = from->get_ports();
  } catch (const CORBA::SystemException&) {
    return false;
  }
  for (CORBA::ULong i = 0; i < ports->length(); ++i) {
    ConnectorProfileList_var connections;
    try {
      PortProfile_var profile = ports[i]->get_port_profile();
      if (NVUtil::toString(profile->properties, "port.port_type") != "DataOutPort") continue;
      connections = ports[i]->get_connector_profiles();
    } catch (const CORBA::SystemException&) {
      continue;
    }
    for (CORBA::ULong c = 0; c < connections->length(); ++c) {
      if (!isFlushPush(connections[c].properties)) continue;
      for (auto& next : fedBy(connections[c], ports[i])) {
        // The name goes on before the descent and comes off after a miss, so on success `path`
        // holds just the hops that led to the target.
        path.push_back(nameOf(next.in()));
        if (reaches(next.in(), target, depth + 1, visited, path)) return true;
        path.pop_back();
      }
    }
  }
  return false;
}

}  // namespace

// `names` starts with the source and the component it would feed, and reaches() appends the rest.
// With B already feeding A, a new connection from A to B starts as A, B; the walk from B adds A
// and meets the target, giving "A -> B -> A". `path` is left untouched when the result is false.
bool FlushLoopCheck::closesLoop(const ConnectorProfile& connection, std::string& path) {
  if (!isFlushPush(connection.properties)) return false;
  std::vector<RTObject_var> feeding;
  for (CORBA::ULong i = 0; i < connection.ports.length(); ++i) {
    if (CORBA::is_nil(connection.ports[i])) continue;
    std::string type;
    RTObject_var owner = ownerOf(connection.ports[i], &type);
    if (type == "DataOutPort" && !CORBA::is_nil(owner) && passesThrough(owner.in()))
      feeding.push_back(owner._retn());
  }
  if (feeding.empty()) return false;
  for (auto& fed : fedBy(connection, PortService::_nil())) {
    for (auto& source : feeding) {
      // Each pair has another start or target, so a component ruled out for one pair must be
      // walked again for the next.
      std::vector<RTObject_var> visited;
      std::vector<std::string> names{nameOf(source.in()), nameOf(fed.in())};
      if (reaches(fed.in(), source.in(), 0, visited, names)) {
        path.clear();
        for (std::size_t i = 0; i < names.size(); ++i) path += (i ? " -> " : "") + names[i];
        return true;
      }
    }
  }
  return false;
}

}  // namespace RTC
