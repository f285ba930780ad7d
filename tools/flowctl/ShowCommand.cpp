/*
 * Builds one JSON tree for a component or a single port, then prints it as JSON or as text. A
 * component's tree holds a port tree for each of its ports, and a port tree names the peers of
 * each connection. Failing to read a peer or the component's state leaves a placeholder in the
 * tree, while other remote errors end the command.
 */
#include "tools/flowctl/ShowCommand.h"

#include <iostream>

#include "tools/flowctl/AnyText.h"
#include "tools/flowctl/TextTree.h"

namespace flowctl {

using Json = nlohmann::ordered_json;

// Asks the port itself for its name and then its owner for the instance name. A port "in" owned by
// "Tavrin0" becomes "Tavrin0.in", while one already named "Tavrin0.in" stays as it is; without an
// owner or an instance name the port's name stands alone.
std::string ShowCommand::peerName(Session& session, RTC::PortService_ptr port) {
  if (CORBA::is_nil(port)) return "nil";
  try {
    RTC::PortProfile_var profile = port->get_port_profile();
    std::string name = static_cast<const char*>(profile->name);
    if (!CORBA::is_nil(profile->owner)) {
      RTC::ComponentProfile_var owner = profile->owner->get_component_profile();
      const std::string instance = static_cast<const char*>(owner->instance_name);
      // A port named "<instance>.<port>" already says whose it is.
      if (!instance.empty() && name.rfind(instance + ".", 0) != 0) name = instance + "." + name;
    }
    return name;
  } catch (const CORBA::SystemException&) {
    // One peer that does not answer must not keep the rest of the connection from being shown.
    return "unreachable";
  }
}

Json ShowCommand::portTree(Session& session, const PortHandle& port) {
  AnyText render(session.orb());
  // The ordered JSON type keeps insertion order, so the order of these assignments is the order of
  // the JSON output.
  Json tree = Json::object();
  tree["name"] = static_cast<const char*>(port.profile->name);
  tree["address"] = port.label;
  tree["ior"] = session.toString(port.ref.in());  // an address in itself
  tree["properties"] = render.json(port.profile->properties);
  Json connections = Json::array();
  const RTC::ConnectorProfileList& list = port.profile->connector_profiles;
  for (CORBA::ULong i = 0; i < list.length(); ++i) {
    Json c = Json::object();
    c["id"] = static_cast<const char*>(list[i].connector_id);
    c["name"] = static_cast<const char*>(list[i].name);
    Json ports = Json::array();
    for (CORBA::ULong k = 0; k < list[i].ports.length(); ++k)
      ports.push_back(peerName(session, list[i].ports[k]));
    c["ports"] = ports;
    c["properties"] = render.json(list[i].properties);
    connections.push_back(c);
  }
  tree["connections"] = connections;
  return tree;
}

Json ShowCommand::componentTree(Session& session, RTC::RTObject_ptr component,
                                const std::string& label) {
  AnyText render(session.orb());
  // Not guarded like the state below: without a profile there is nothing to show, so the error
  // goes to the caller.
  RTC::ComponentProfile_var profile =
      session.remote(label, [&] { return component->get_component_profile(); });
  Json tree = Json::object();
  tree["address"] = label;
  tree["ior"] = session.toString(component);
  tree["instance_name"] = static_cast<const char*>(profile->instance_name);
  tree["type_name"] = static_cast<const char*>(profile->type_name);
  tree["description"] = static_cast<const char*>(profile->description);
  tree["version"] = static_cast<const char*>(profile->version);
  tree["vendor"] = static_cast<const char*>(profile->vendor);
  tree["category"] = static_cast<const char*>(profile->category);
  try {
    tree["state"] = session.stateOf(component, label);
  } catch (const ToolError&) {
    tree["state"] = "unknown";  // the profile is worth showing all the same
  }
  tree["properties"] = render.json(profile->properties);
  Json ports = Json::array();
  for (const auto& port : session.ports(component, label)) ports.push_back(portTree(session, port));
  tree["ports"] = ports;
  return tree;
}

int ShowCommand::run(Session& session) {
  const Address address = Address::parse(m_options.address);
  Json tree;
  if (address.hasPort()) {
    tree = portTree(session, session.port(address));
  } else {
    CORBA::Object_var obj = session.resolve(address);
    // Stays nil for a naming path, which without a ":PORT" part is taken to be a component.
    RTC::PortService_var asPort;
    if (address.isReference()) {
      // A reference may be a port's own.
      asPort = session.remote(address.label(),
                              [&] { return RTC::PortService::_narrow(obj.in()); });
    }
    if (!CORBA::is_nil(asPort)) {
      // The address goes through session.port() because portTree() needs a handle with profile and
      // label, not just the narrowed reference.
      tree = portTree(session, session.port(address));
    } else {
      RTC::RTObject_var comp = session.component(address);
      tree = componentTree(session, comp.in(), address.label());
    }
  }
  if (m_options.format == "json") {
    std::cout << tree.dump(2) << std::endl;
  } else {
    std::cout << TextTree::render(tree);
    std::cout.flush();
  }
  return 0;
}

}  // namespace flowctl
