#include "tools/flowctl/dashboard/SystemSnapshot.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <ctime>
#include <set>
#include <thread>

#include <omniORB4/CORBA.h>
#include <omniORB4/minorCode.h>

#include "middleware/base/NVUtil.h"
#include "middleware/base/ReturnCode.h"
#include "tools/flowctl/client/ParameterClient.h"
#include "tools/flowctl/client/PeerDirectory.h"

namespace flowctl {

namespace {

constexpr const char* kStats = "connector.stats.";
// Threads of one look: enough that a few stopped components do not hold
// the others, few enough for a large system.
constexpr std::size_t kMaxThreads = 16;

// The counters and state, under their names without the prefix.
nlohmann::json statsOf(const SDOPackage::NVList& properties) {
  nlohmann::json stats = nlohmann::json::object();
  const std::string prefix = kStats;
  for (CORBA::ULong k = 0; k < properties.length(); ++k) {
    const std::string key = static_cast<const char*>(properties[k].name);
    if (key.rfind(prefix, 0) == 0)
      stats[key.substr(prefix.size())] = NVUtil::toString(properties, key.c_str());
  }
  return stats;
}

double wallSeconds() {
  return std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
}

// A call that ran out of time: the peer is there but does not answer.
// Anything else (refused, reset, no such object) means it is gone.
bool outOfTime(const CORBA::SystemException& e) {
  if (dynamic_cast<const CORBA::TIMEOUT*>(&e) != nullptr) return true;
  return dynamic_cast<const CORBA::TRANSIENT*>(&e) != nullptr &&
         e.minor() == omni::TRANSIENT_CallTimedout;
}

using Clock = std::chrono::steady_clock;

// Runs work(0..count-1) on a few threads.
template <typename Work>
void inParallel(std::size_t count, Work&& work) {
  std::atomic<std::size_t> next{0};
  std::vector<std::thread> pool;
  for (std::size_t t = 0; t < std::min(count, kMaxThreads); ++t)
    pool.emplace_back([&] {
      for (std::size_t i; (i = next.fetch_add(1)) < count;) work(i);
    });
  for (auto& thread : pool) thread.join();
}

// Bounds the next call on `object` by what is left until `deadline` (at
// least a millisecond, which a peer on this host answers in).
template <typename Ptr>
Ptr within(Ptr object, Clock::time_point deadline) {
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
  omniORB::setClientCallTimeout(object, static_cast<CORBA::ULong>(std::max<long long>(left, 1)));
  return object;
}

// "Tavrin0.out" -> "out": a port's profile names it after its component.
std::string portName(const char* profileName) {
  const std::string name = profileName;
  const auto dot = name.find('.');
  return dot == std::string::npos ? name : name.substr(dot + 1);
}

// A binding whose object knows no component's operations.
constexpr const char* kNotAComponent = "not a component";

// What one component said, or why it said nothing.
struct Look {
  std::string status = SystemSnapshot::kAnswering;
  std::string state;
  std::vector<RTC::PortProfile_var> profiles;
  std::vector<std::string> keys;
  // Its parameters and timers, from its profile, as ParameterClient::json gives them.
  nlohmann::json parameters = nlohmann::json::array();
  nlohmann::json timers = nlohmann::json::array();
};

// The snapshot is plain JSON, the objects ParameterClient makes keep their
// keys in order: each goes over as its text.
nlohmann::json plain(const nlohmann::ordered_json& value) { return nlohmann::json::parse(value.dump()); }

void settingsOf(const RTC::ComponentProfile& profile, Look& look) {
  const SDOPackage::NVList& properties = profile.properties;
  const TavrinConf::ParameterInfoList* parameters = nullptr;
  const CORBA::Long p = NVUtil::find_index(properties, "parameters");
  if (p >= 0 && (properties[p].value >>= parameters))
    for (CORBA::ULong i = 0; i < parameters->length(); ++i)
      look.parameters.push_back(plain(ParameterClient::json((*parameters)[i])));
  const TavrinConf::TimerInfoList* timers = nullptr;
  const CORBA::Long t = NVUtil::find_index(properties, "timers");
  if (t >= 0 && (properties[t].value >>= timers))
    for (CORBA::ULong i = 0; i < timers->length(); ++i)
      look.timers.push_back(plain(ParameterClient::json((*timers)[i])));
}

void lookAt(RTC::RTObject_ptr component, Clock::time_point deadline, Look& look) {
  try {
    RTC::ExecutionContextList_var contexts = within(component, deadline)->get_owned_contexts();
    look.state = contexts->length() == 0 || CORBA::is_nil(contexts[0])
                     ? "-"
                     : RTC::toString(within(contexts[0].in(), deadline)->get_component_state(component));
    RTC::ComponentProfile_var profile = within(component, deadline)->get_component_profile();
    settingsOf(profile.in(), look);
    RTC::PortServiceList_var ports = within(component, deadline)->get_ports();
    for (CORBA::ULong i = 0; i < ports->length(); ++i) {
      look.profiles.emplace_back(within(ports[i].in(), deadline)->get_port_profile());
      look.keys.push_back(PeerDirectory::keyOf(ports[i]));
    }
  } catch (const CORBA::BAD_OPERATION&) {
    look.status = kNotAComponent;  // something else is bound there
  } catch (const CORBA::NO_IMPLEMENT&) {
    look.status = kNotAComponent;
  } catch (const CORBA::SystemException& e) {
    look.status = outOfTime(e) ? SystemSnapshot::kNotAnswering : SystemSnapshot::kDead;
  }
  if (look.status != SystemSnapshot::kAnswering) {
    look.profiles.clear();
    look.keys.clear();
    look.parameters = nlohmann::json::array();
    look.timers = nlohmann::json::array();
  }
}

// "instance:port" of a port that no bound component owns, asked of the
// port itself; "" when it does not answer.
std::string describeStranger(RTC::PortService_ptr port, Clock::time_point deadline) {
  try {
    RTC::PortProfile_var profile = within(port, deadline)->get_port_profile();
    std::string instance;
    if (!CORBA::is_nil(profile->owner)) {
      RTC::ComponentProfile_var owner = within(profile->owner.in(), deadline)->get_component_profile();
      instance = static_cast<const char*>(owner->instance_name);
    }
    return (instance.empty() ? std::string("?") : instance) + ":" + portName(profile->name);
  } catch (const CORBA::SystemException&) {
    return "";
  }
}

// One copy of a connector profile, as one of its ports holds it.
struct Copy {
  const RTC::ConnectorProfile* profile = nullptr;
  bool fromOutPort = false;
  std::string self;   // "COMPONENT:PORT" of the port holding it
  std::string other;  // the peer, once named
  RTC::PortService_ptr otherRef = RTC::PortService::_nil();
};

}  // namespace

SystemSnapshot SystemSnapshot::take(const Bindings& bindings, const SystemSnapshot* previous,
                                    std::chrono::milliseconds timeout) {
  SystemSnapshot snapshot;
  const double now = wallSeconds();
  const Clock::time_point deadline = Clock::now() + timeout;

  std::vector<Look> looks(bindings.size());
  inParallel(bindings.size(), [&](std::size_t i) { lookAt(bindings[i].second.in(), deadline, looks[i]); });

  // Who owns which port, for naming the peers of connections: the ports
  // seen now, and those remembered of components that did not answer.
  std::map<std::string, std::string> owners;  // PeerDirectory::keyOf -> "COMPONENT:PORT"
  std::map<std::string, std::string> statusOf;
  for (std::size_t i = 0; i < bindings.size(); ++i) {
    const std::string& name = bindings[i].first;
    const Look& look = looks[i];
    if (look.status == kNotAComponent) continue;
    Known known;
    if (look.status == kAnswering) {
      known.lastAnswered = now;
      for (std::size_t p = 0; p < look.profiles.size(); ++p) {
        const SDOPackage::NVList& properties = look.profiles[p]->properties;
        known.ports.push_back({portName(look.profiles[p]->name),
                               NVUtil::toString(properties, "port.port_type"),
                               NVUtil::toString(properties, "dataport.data_type"), look.keys[p]});
      }
    } else if (previous != nullptr) {
      const auto before = previous->m_known.find(name);
      if (before != previous->m_known.end()) known = before->second;
    }
    nlohmann::json entry = {{"name", name},
                            {"status", look.status},
                            {"state", look.status == kAnswering ? look.state : look.status},
                            {"last_answered", known.lastAnswered < 0 ? nlohmann::json(nullptr)
                                                                     : nlohmann::json(known.lastAnswered)},
                            {"ports", nlohmann::json::array()},
                            {"parameters", look.parameters},
                            {"timers", look.timers}};
    for (const Port& port : known.ports) {
      entry["ports"].push_back({{"name", port.name}, {"kind", port.kind}, {"type", port.type}});
      if (!port.key.empty()) owners[port.key] = name + ":" + port.name;
    }
    statusOf[name] = look.status;
    snapshot.m_known[name] = std::move(known);
    snapshot.m_json["components"].push_back(std::move(entry));
  }

  // Each connection is held by both its ports; the out-port's copy carries
  // the counters, so it is the one kept.
  std::map<std::string, Copy> copies;  // by connector id
  std::vector<Copy*> strangers;
  for (std::size_t i = 0; i < bindings.size(); ++i) {
    const Look& look = looks[i];
    for (std::size_t p = 0; p < look.profiles.size(); ++p) {
      const RTC::PortProfile& profile = look.profiles[p].in();
      const bool isOut = NVUtil::toString(profile.properties, "port.port_type") != "DataInPort";
      for (CORBA::ULong c = 0; c < profile.connector_profiles.length(); ++c) {
        const RTC::ConnectorProfile& connector = profile.connector_profiles[c];
        const std::string id = static_cast<const char*>(connector.connector_id);
        const auto held = copies.find(id);
        if (held != copies.end() && (held->second.fromOutPort || !isOut)) continue;
        Copy copy;
        copy.profile = &connector;
        copy.fromOutPort = isOut;
        copy.self = bindings[i].first + ":" + portName(profile.name);
        for (CORBA::ULong k = 0; k < connector.ports.length(); ++k) {
          const std::string key = PeerDirectory::keyOf(connector.ports[k]);
          if (key == look.keys[p]) continue;
          const auto owner = owners.find(key);
          if (owner != owners.end()) copy.other = owner->second;
          else copy.otherRef = connector.ports[k].in();
          break;
        }
        if (copy.other.empty() && CORBA::is_nil(copy.otherRef)) continue;  // a bare connection
        copies[id] = copy;
      }
    }
  }
  for (auto& [id, copy] : copies)
    if (copy.other.empty()) strangers.push_back(&copy);
  // Their own time: the components' may all be spent on a stopped one.
  const Clock::time_point strangersDeadline = Clock::now() + timeout;
  inParallel(strangers.size(), [&](std::size_t i) {
    const std::string name = describeStranger(strangers[i]->otherRef, strangersDeadline);
    strangers[i]->other = name.empty() ? "(peer gone)" : name;
  });

  const auto componentOf = [](const std::string& address) { return address.substr(0, address.rfind(':')); };
  for (const auto& [id, copy] : copies) {
    const SDOPackage::NVList& p = copy.profile->properties;
    const std::string flow = NVUtil::toString(p, "dataport.dataflow_type", "Push");
    const std::string from = copy.fromOutPort ? copy.self : copy.other;
    const std::string to = copy.fromOutPort ? copy.other : copy.self;
    std::string ends;
    for (const std::string& end : {from, to}) {
      const auto status = statusOf.find(componentOf(end));
      if (status == statusOf.end() || status->second == kAnswering) continue;
      if (ends != kDead) ends = status->second;
    }
    nlohmann::json stats = copy.fromOutPort ? statsOf(p) : nlohmann::json::object();
    std::string state = stats.value("state", std::string());
    if (state.empty()) state = ends.empty() ? "unknown" : ends;
    snapshot.m_json["connections"].push_back(
        {{"id", id},
         {"from", from},
         {"to", to},
         {"interface", NVUtil::toString(p, "dataport.interface_type")},
         {"flow", flow},
         {"subscription", flow == "Pull" ? "" : NVUtil::toString(p, "dataport.subscription_type", "Flush")},
         {"rate", NVUtil::toString(p, "dataport.push_rate", NVUtil::toString(p, "dataport.pull_rate"))},
         {"state", state},
         {"ends", ends},
         {"stats", stats}});
  }

  auto& components = snapshot.m_json["components"];
  std::sort(components.begin(), components.end(),
            [](const nlohmann::json& a, const nlohmann::json& b) { return a["name"] < b["name"]; });
  auto& connections = snapshot.m_json["connections"];
  std::sort(connections.begin(), connections.end(), [](const nlohmann::json& a, const nlohmann::json& b) {
    return std::tie(a["from"], a["to"], a["id"]) < std::tie(b["from"], b["to"], b["id"]);
  });
  return snapshot;
}

std::string SystemSnapshot::structure() const {
  nlohmann::json shape = {{"components", nlohmann::json::array()}, {"connections", nlohmann::json::array()}};
  for (const auto& c : m_json["components"]) shape["components"].push_back({c["name"], c["status"], c["ports"]});
  for (const auto& c : m_json["connections"])
    shape["connections"].push_back({c["id"], c["from"], c["to"], c["state"], c["ends"], c["interface"],
                                    c["subscription"], c["flow"], c["rate"]});
  return shape.dump();
}

std::vector<std::pair<std::string, std::string>> SystemSnapshot::deadPorts() const {
  std::vector<std::pair<std::string, std::string>> out;
  for (const auto& c : m_json["components"]) {
    if (c["status"] != kDead) continue;
    const std::string name = c["name"];
    std::string note = name + " is dead: its process does not answer, though its name is still bound";
    if (c["last_answered"].is_number()) {
      const auto seconds = static_cast<std::time_t>(c["last_answered"].get<double>());
      char when[16];
      std::strftime(when, sizeof when, "%H:%M:%S", std::localtime(&seconds));
      note += "; it last answered at " + std::string(when);
    }
    for (const auto& p : c["ports"]) out.emplace_back(name + ":" + p["name"].get<std::string>(), note);
  }
  return out;
}

}  // namespace flowctl
