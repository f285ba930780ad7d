/*
 * Builds one ordered JSON tree for a component or a single port and prints it, either as JSON or
 * through TextTree. run() picks the root: an address with a port, or a reference that narrows to a
 * PortService, goes to portTree(), anything else to componentTree(), which calls portTree() for
 * each of its ports. The format already matters while the tree is built, as json gets structured
 * objects where text gets finished lines. Keys keep their insertion order, so the order of the
 * assignments is the order of the output. References are put into the tree first and taken out
 * again unless --ior is set.
 */
#include "tools/flowctl/commands/ShowCommand.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <iostream>
#include <sstream>

#include "middleware/base/NVUtil.h"
#include "tools/flowctl/values/AnyText.h"
#include "tools/flowctl/client/ParameterClient.h"
#include "tools/flowctl/client/PeerDirectory.h"
#include "tools/flowctl/values/TextTree.h"

namespace flowctl {

using Json = nlohmann::ordered_json;

namespace {

// Sets the health counters apart from a connection's other properties; portTree() also cuts it off
// by its length to get the short names for text.
constexpr const char* kStats = "connector.stats.";

// Seconds since the epoch of an ISO 8601 UTC time ("2026-01-02T03:04:05Z",
// fractions ignored); -1 when the text is not one.
long long epochOf(const std::string& iso) {
  std::tm t{};
  // All six fields must be read. An empty string gives EOF, not 6, and so -1; whatever follows the
  // seconds is not looked at.
  if (std::sscanf(iso.c_str(), "%d-%d-%dT%d:%d:%d", &t.tm_year, &t.tm_mon, &t.tm_mday, &t.tm_hour,
                  &t.tm_min, &t.tm_sec) != 6)
    return -1;
  // A tm counts years from 1900 and months from 0, so 2026-01 becomes 126 and 0.
  t.tm_year -= 1900;
  t.tm_mon -= 1;
  // timegm() takes the fields as UTC; mktime() would shift them by the local time zone.
  return static_cast<long long>(timegm(&t));
}

// String values that are references, left out unless asked for.
void hideReferences(Json& value) {
  // Descends through objects and arrays and leaves a scalar as it is, so a reference is removed by
  // the container that holds it, along with its key in an object.
  if (value.is_object() || value.is_array()) {
    for (auto it = value.begin(); it != value.end();) {
      if (it->is_string() && it->get_ref<const std::string&>().rfind("IOR:", 0) == 0) {
        // erase() returns the element after the removed one, so the iterator moves on only in the
        // other branch; advancing here too would skip a neighbour.
        it = value.erase(it);
      } else {
        hideReferences(*it);
        ++it;
      }
    }
  }
}

// The parameters and timers a profile lists, as the tree shows them: in
// json each one's object; in text one line each ("1.5 (double, default 2,
// [0, 10]) factor applied to every sample", "every 0.1 s: 52 ticks, 0
// overruns, rate from rate_hz").
void addSettings(Json& tree, const SDOPackage::NVList& properties, bool json) {
  // The extraction below lends a pointer into the property's Any, which keeps ownership: it must
  // not be freed and is valid only as long as the properties are. A property that is absent or
  // holds another type leaves its section out of the tree.
  const TavrinConf::ParameterInfoList* parameters = nullptr;
  const CORBA::Long p = NVUtil::find_index(properties, "parameters");
  if (p >= 0 && (properties[p].value >>= parameters)) {
    Json shown = json ? Json::array() : Json::object();
    for (CORBA::ULong i = 0; i < parameters->length(); ++i) {
      const TavrinConf::ParameterInfo& info = (*parameters)[i];
      if (json) {
        shown.push_back(ParameterClient::json(info));
        continue;
      }
      std::string line = std::string(info.value) + " (" + std::string(info.type) + ", default " +
                         std::string(info.default_value);
      // Either limit may be empty. A minimum of 0 without a maximum prints as "[0, ...]", and with
      // neither the brackets are left out.
      const std::string low = static_cast<const char*>(info.minimum);
      const std::string high = static_cast<const char*>(info.maximum);
      if (!low.empty() || !high.empty())
        line += ", [" + (low.empty() ? std::string("...") : low) + ", " +
                (high.empty() ? std::string("...") : high) + "]";
      // The values a, b and c come out as ", one of a|b|c"; an empty list adds nothing.
      for (CORBA::ULong k = 0; k < info.allowed.length(); ++k)
        line += (k == 0 ? ", one of " : "|") + std::string(info.allowed[k]);
      line += ")";
      if (info.description[0] != '\0') line += " " + std::string(info.description);
      shown[static_cast<const char*>(info.name)] = line;
    }
    tree["parameters"] = shown;
  }
  const TavrinConf::TimerInfoList* timers = nullptr;
  const CORBA::Long t = NVUtil::find_index(properties, "timers");
  if (t >= 0 && (properties[t].value >>= timers)) {
    Json shown = json ? Json::array() : Json::object();
    for (CORBA::ULong i = 0; i < timers->length(); ++i) {
      const TavrinConf::TimerInfo& timer = (*timers)[i];
      if (json) {
        shown.push_back(ParameterClient::json(timer));
        continue;
      }
      std::ostringstream line;
      // A period of zero or below marks a cancelled timer. Its counts are still printed, as in
      // "cancelled: 52 ticks, 0 overruns".
      if (timer.period > 0) line << "every " << timer.period << " s: ";
      else line << "cancelled: ";
      line << timer.ticks << " ticks, " << timer.overruns << " overruns";
      if (timer.rate_parameter[0] != '\0') line << ", rate from " << timer.rate_parameter;
      shown[static_cast<const char*>(timer.name)] = line.str();
    }
    tree["timers"] = shown;
  }
}

}  // namespace

std::string ShowCommand::goneLine(const SDOPackage::NVList& properties) {
  const std::string last =
      NVUtil::toString(properties, (std::string(kStats) + "last_success_time").c_str());
  const long long then = epochOf(last);
  // A missing time reads as an empty string, so it ends here along with one that cannot be parsed.
  if (then < 0) return "peer gone, never served";
  // A time ahead of this machine's clock counts as 0 s ago instead of a negative number. Otherwise
  // it is a plain difference: served at 1000 and asked at 1042 gives 42.
  const long long ago = std::max(0LL, static_cast<long long>(std::time(nullptr)) - then);
  return "peer gone, last served " + std::to_string(ago) + " s ago";
}

Json ShowCommand::portTree(Session& session, const PortHandle& port) {
  AnyText render(session.orb());
  PeerDirectory directory(session);
  const bool json = m_options.format == "json";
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
    Json peers = Json::array();
    Json ports = Json::array();  // every port as "instance.port"
    bool gone = false;
    for (CORBA::ULong k = 0; k < list[i].ports.length(); ++k) {
      const PeerDirectory::Peer peer = directory.describe(list[i].ports[k]);
      // Comes before the test for this port itself, so in json "ports" lists every end of the
      // connection while "peers" lists only the others.
      if (json) ports.push_back(peer.gone ? std::string("unreachable") : peer.instance + "." + peer.port);
      // The nil check must come first, since a nil reference cannot be asked for equivalence. Such
      // an entry is not skipped but shown as a peer.
      if (!CORBA::is_nil(list[i].ports[k]) && list[i].ports[k]->_is_equivalent(port.ref.in()))
        continue;  // this port itself
      // One peer that is gone marks the whole connection, however many others still answer.
      gone = gone || peer.gone;
      if (json) {
        Json p = Json::object();
        p["component"] = peer.component;
        p["port"] = peer.port;
        p["host"] = peer.host;
        // Left out when unknown, because std::stol throws on an empty string.
        if (!peer.pid.empty()) p["pid"] = std::stol(peer.pid);
        p["gone"] = peer.gone;
        p["ior"] = peer.ior;
        peers.push_back(p);
      } else {
        peers.push_back(peer.text());
      }
    }
    if (json) c["ports"] = ports;
    c["peers"] = peers;
    std::string state = NVUtil::toString(list[i].properties,
                                              (std::string(kStats) + "state").c_str());
    // The state in the properties is only what was stored there last, so a gone peer overrides it.
    // In json the stored value can still be read under "health".
    if (gone) state = goneLine(list[i].properties);
    c["state"] = state;
    // The health counters, under their property names in json.
    Json health = Json::object();
    // Takes the properties that are not counters, to be rendered apart from them. A CORBA sequence
    // has no append, so it is lengthened by one and the new last element assigned.
    SDOPackage::NVList rest;
    for (CORBA::ULong k = 0; k < list[i].properties.length(); ++k) {
      const std::string key = static_cast<const char*>(list[i].properties[k].name);
      if (key.rfind(kStats, 0) != 0) {
        const CORBA::ULong n = rest.length();
        rest.length(n + 1);
        rest[n] = list[i].properties[k];
        continue;
      }
      const std::string value = NVUtil::toString(list[i].properties, key.c_str());
      if (json) {
        health[key] = value;
      } else if (key != std::string(kStats) + "state") {
        // "connector.stats.sent" becomes "sent". The state is skipped in text because it already
        // has a line of its own above.
        health[key.substr(std::strlen(kStats))] = value;
      }
    }
    c["health"] = health;
    c["properties"] = render.json(rest);
    // The settings a connection was given are one "key=value" per line in
    // one string: shown as their list.
    if (auto given = c["properties"].find("connector.given_settings");
        given != c["properties"].end() && given->is_string()) {
      // "a=1\nb=2\n" becomes ["a=1", "b=2"]. The stream reads from its own copy of the string, so
      // the property can be overwritten in place afterwards.
      Json settings = Json::array();
      std::istringstream lines(given->get<std::string>());
      for (std::string line; std::getline(lines, line);)
        if (!line.empty()) settings.push_back(line);
      *given = settings;
    }
    connections.push_back(c);
  }
  tree["connections"] = connections;
  // Done last and on the whole tree, so that it reaches the port's own reference, those of its
  // peers and any among the properties in one pass.
  if (!m_options.ior) hideReferences(tree);
  return tree;
}

Json ShowCommand::componentTree(Session& session, RTC::RTObject_ptr component,
                                const std::string& label) {
  AnyText render(session.orb());
  // The _var owns the returned profile and frees it at the end of the function, after
  // addSettings() has read from it.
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
  // Removed by name because hideReferences() is run on the properties alone here; each portTree()
  // strips its own part.
  if (!m_options.ior) tree.erase("ior");
  try {
    tree["state"] = session.stateOf(component, label);
  } catch (const ToolError&) {
    tree["state"] = "unknown";  // the profile is worth showing all the same
  }
  tree["properties"] = render.json(profile->properties);
  if (!m_options.ior) hideReferences(tree["properties"]);
  // Shown on their own, read from the profile rather than rendered raw.
  tree["properties"].erase("parameters");
  tree["properties"].erase("timers");
  addSettings(tree, profile->properties, m_options.format == "json");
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
    // Stays nil for an address given by name, which therefore always goes on to the component
    // branch.
    RTC::PortService_var asPort;
    if (address.isReference()) {
      // A reference may be a port's own.
      asPort = session.remote(address.label(),
                              [&] { return RTC::PortService::_narrow(obj.in()); });
    }
    if (!CORBA::is_nil(asPort)) {
      tree = portTree(session, session.port(address));
    } else {
      RTC::RTObject_var comp = session.component(address);
      tree = componentTree(session, comp.in(), address.label());
      // Found by name: the component's profile names the path it
      // registered; another path (or none) means someone else bound it
      // here, over the component that registered the name.
      if (!address.isReference()) {
        const Json& properties = tree["properties"];
        const auto claim = properties.find(RTC::NamingService::kRegisteredAs);
        // A copy, not a reference into the tree, since the tree is replaced below. A component
        // that registered no name yields an empty string, which counts as a mismatch with the name
        // looked up.
        const std::string claimed =
            claim != properties.end() && claim->is_string() ? claim->get<std::string>() : "";
        if (claimed != address.object()) {
          // Right under the address, where it is read first.
          Json marked = Json::object();
          // A new key in an ordered object goes to the end, so the tree is copied key by key to
          // get the note in after "address".
          for (auto it = tree.begin(); it != tree.end(); ++it) {
            marked[it.key()] = *it;
            if (it.key() == "address")
              marked["taken_over"] = "the object bound at " + address.object() + " registered " +
                                     (claimed.empty() ? std::string("no name") : "as " + claimed);
          }
          tree = std::move(marked);
        }
      }
    }
  }
  if (m_options.format == "json") {
    std::cout << tree.dump(2) << std::endl;
  } else {
    std::cout << TextTree::render(tree);
    std::cout.flush();
  }
  // Failures leave as exceptions before this point, so nothing is printed for a tree that could
  // not be finished.
  return 0;
}

}  // namespace flowctl
