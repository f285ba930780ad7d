#include "tools/flowctl/commands/ApplyCommand.h"

#include <algorithm>
#include <chrono>
#include <iostream>
#include <map>
#include <optional>
#include <set>
#include <utility>

#include "middleware/connection/ConnectionSettings.h"
#include "middleware/base/NVUtil.h"
#include "middleware/base/ReturnCode.h"
#include "tools/flowctl/commands/ConnectCommand.h"
#include "tools/flowctl/client/ObjectLiveness.h"
#include "tools/flowctl/client/PeerDirectory.h"
#include "tools/flowctl/client/PortConnection.h"
#include "tools/flowctl/client/StopSignal.h"
#include "tools/flowctl/system/ParameterReconcile.h"

namespace flowctl {

namespace {

// A reachable component's ports, each with the short name users write.
struct NamedPort {
  PortHandle handle;
  std::string address;  // "Tavrin0.rtc:out"
};

std::string shortName(const PortHandle& handle) {
  const std::string name = static_cast<const char*>(handle.profile->name);
  const auto dot = name.rfind('.');
  return dot == std::string::npos ? name : name.substr(dot + 1);
}

void setProperty(PortConnection::Properties& props, const std::string& key, const std::string& value) {
  for (auto& entry : props)
    if (entry.first == key) {
      entry.second = PortConnection::stringValue(value);
      return;
    }
  props.emplace_back(key, PortConnection::stringValue(value));
}

// True when the connection already is what the file's properties ask
// for: given to it, they would change nothing in effect (a setting named
// at its default value, or in another case, is the same setting).
bool carries(const RTC::ConnectorProfile& profile,
             const std::vector<std::pair<std::string, std::string>>& properties) {
  SDOPackage::NVList asked = profile.properties;
  for (const auto& [key, value] : properties) {
    const CORBA::Long index = NVUtil::find_index(asked, key.c_str());
    if (index < 0) {
      NVUtil::appendString(asked, key.c_str(), value.c_str());
      continue;
    }
    // Another prefix's key is taken as it is; only the runtime's own
    // settings have a meaning to compare by.
    if (key.rfind("dataport.", 0) != 0 && NVUtil::toString(asked, key.c_str()) != value) return false;
    asked[static_cast<CORBA::ULong>(index)].value <<= value.c_str();
  }
  return RTC::ConnectionSettings::effectiveText(asked) ==
         RTC::ConnectionSettings::effectiveText(profile.properties);
}

}  // namespace

int ApplyCommand::run(Session& session) {
  const SystemFile file = SystemFile::load(m_options.file);
  if (!m_options.watch) return reconcile(session, file, false);
  if (m_options.dryRun) throw ToolError::usage("--dry-run and --watch exclude each other");

  StopSignal stop;
  bool quiet = false;
  while (!StopSignal::requested()) {
    const auto next = std::chrono::steady_clock::now() + std::chrono::milliseconds(m_options.intervalMs);
    reconcile(session, file, quiet);
    quiet = true;
    if (!StopSignal::sleepUntil(next)) break;
  }
  return 0;
}

namespace {

// One pass of apply over the file, step by step: the components' ports,
// the file's connections kept or to be made, connections to ports that are
// gone, those --prune ends, and the new ones last.
class ReconcilePass {
 public:
  ReconcilePass(Session& session, const SystemFile& file, bool quiet, bool dryRun,
                const std::set<std::string>& lastFailures)
      : m_session(session), m_file(file), m_quiet(quiet), m_dryRun(dryRun),
        m_lastFailures(lastFailures) {}

  bool ok() const { return m_ok; }
  std::set<std::string> takeFailures() { return std::move(m_failures); }

  // The components first: each one's ports, or why it cannot be reached.
  void readComponents() {
    for (const std::string& name : m_file.components()) {
      try {
        RTC::RTObject_var component = m_session.component(Address::parse(name));
        std::vector<NamedPort>& list = m_ports[name];
        for (PortHandle& handle : m_session.ports(component.in(), name)) {
          const std::string address = name + ":" + shortName(handle);
          list.push_back({std::move(handle), address});
        }
      } catch (const ToolError& e) {
        m_ports.erase(name);
        m_unreachable[name] = e.what();  // said with each connection that needs it
      }
    }
  }

  // Each connection of the file: kept when one carrying it is there, else
  // to be made once the pruning is done.
  void keepOrPlanEach() {
    for (const SystemFile::Connection& c : m_file.connections()) keepOrPlan(c);
  }

  // Connections of the file's ports whose other end is certainly gone (see
  // ObjectLiveness): a component that was killed, and may have come back
  // under its name. Ended now, not after the runtime's peer_loss_timeout,
  // so that the connection to the new instance is the only one.
  void endConnectionsToGonePorts() {
    for (const NamedPort* p : filePorts()) {
      try {
        RTC::ConnectorProfileList_var existing = connectionsOf(*p);
        for (CORBA::ULong i = 0; i < existing->length(); ++i) {
          const RTC::ConnectorProfile& profile = existing[i];
          const std::string id = static_cast<const char*>(profile.connector_id);
          if (m_wanted.count(id)) continue;
          const std::string why = whyAPeerIsGone(profile);
          if (why.empty()) continue;
          if (!disconnect(*p, id)) continue;
          say("disconnect " + p->address + " -> a port that is gone (" + why + ")");
        }
      } catch (const ToolError& e) {
        fail(e.what());
      }
    }
  }

  // Connections whose every port belongs to a component the file names
  // and that no entry accounts for.
  void pruneUnaccounted() {
    std::set<std::string> seen;
    for (const auto& [name, list] : m_ports)
      for (const NamedPort& p : list) {
        try {
          RTC::ConnectorProfileList_var existing = connectionsOf(p);
          for (CORBA::ULong i = 0; i < existing->length(); ++i) {
            const RTC::ConnectorProfile& profile = existing[i];
            const std::string id = static_cast<const char*>(profile.connector_id);
            if (m_wanted.count(id) || !seen.insert(id).second || profile.ports.length() < 2) continue;
            std::string arrow;
            if (!allOurs(profile, arrow)) continue;
            if (!disconnect(p, id)) continue;
            say("disconnect " + arrow);
          }
        } catch (const ToolError& e) {
          fail(e.what());
        }
      }
  }

  // Made last: a connection that is to go might otherwise stand in the way
  // of one that is to come (a Flush loop is refused).
  void makeMissing() {
    for (const Missing& m : m_missing) {
      const SystemFile::Connection& c = *m.c;
      const std::string arrow = c.from + " -> " + c.to;
      if (m_dryRun) {
        say("connect " + arrow);
        continue;
      }
      try {
        // The out-port runs the connection and comes first, whichever way
        // round the file names them.
        const NamedPort* out = m.from;
        const NamedPort* in = m.to;
        if (out->handle.isInPort() && in->handle.isOutPort()) std::swap(out, in);
        std::string note;
        std::optional<PortConnection> connection;
        try {
          connection.emplace(m_session, out->handle, "apply",
                             std::vector<RTC::PortService_ptr>{out->handle.ref.in(), in->handle.ref.in()},
                             propertiesFor(c, out->handle, in->handle, note, true));
        } catch (const ToolError& refused) {
          // Shared memory chosen by the tool that does not open: the next
          // type in line, as connect does.
          if (note.rfind("interface type SHM", 0) != 0 ||
              std::string(refused.what()).find("(interface type \"SHM\"") == std::string::npos)
            throw;
          std::cerr << "flowctl: " << arrow << ": " << refused.what() << std::endl;
          connection.emplace(m_session, out->handle, "apply",
                             std::vector<RTC::PortService_ptr>{out->handle.ref.in(), in->handle.ref.in()},
                             propertiesFor(c, out->handle, in->handle, note, false));
        }
        connection->release();
        if (!note.empty() && !m_quiet) std::cerr << "flowctl: " << arrow << ": " << note << std::endl;
        say("connect " + arrow);
      } catch (const ToolError& e) {
        fail(m_file.path() + ":" + std::to_string(c.line) + ": " +
             (c.properties.empty() ? "" : "properties: ") + e.what());
      }
    }
  }

 private:
  struct Missing {
    const SystemFile::Connection* c;
    const NamedPort* from;
    const NamedPort* to;
  };

  // `what` is the part that stays the same while the failure lasts: a
  // watch says it once, not again each pass.
  void fail(const std::string& message, const std::string& what = std::string()) {
    m_ok = false;
    const std::string same = what.empty() ? message : what;
    m_failures.insert(same);
    if (!m_quiet || !m_lastFailures.count(same)) std::cerr << "flowctl: " << message << std::endl;
  }

  static void say(const std::string& line) { std::cout << line << std::endl; }

  // The port a file's address names, among the reachable components'.
  const NamedPort* find(const std::string& text) const {
    const Address address = Address::parse(text);
    const auto it = m_ports.find(address.object());
    if (it == m_ports.end()) return nullptr;
    for (const NamedPort& p : it->second)
      if (shortName(p.handle) == address.port() ||
          static_cast<const char*>(p.handle.profile->name) == address.port())
        return &p;
    return nullptr;
  }

  // The reachable component's port `port` is, or null.
  const NamedPort* addressOf(RTC::PortService_ptr port) const {
    for (const auto& [name, list] : m_ports)
      for (const NamedPort& p : list)
        if (p.handle.ref->_is_equivalent(port)) return &p;
    return nullptr;
  }

  RTC::ConnectorProfileList* connectionsOf(const NamedPort& p) {
    return m_session.remote(p.address, [&] { return p.handle.ref->get_connector_profiles(); });
  }

  void keepOrPlan(const SystemFile::Connection& c) {
    const std::string where = m_file.path() + ":" + std::to_string(c.line);
    const std::string arrow = c.from + " -> " + c.to;
    const std::string fromObject = Address::parse(c.from).object();
    const std::string toObject = Address::parse(c.to).object();
    if (m_unreachable.count(fromObject) || m_unreachable.count(toObject)) {
      const bool fromGone = m_unreachable.count(fromObject) > 0;
      const std::string& object = fromGone ? fromObject : toObject;
      const std::string what = where + ": " + (fromGone ? "from" : "to") + ": unreachable component " + object;
      fail(what + ": " + m_unreachable[object], what);
      return;
    }
    const NamedPort* from = find(c.from);
    const NamedPort* to = find(c.to);
    if (!from || !to) {
      const std::string& missing = from ? c.to : c.from;
      fail(where + ": " + (from ? "to" : "from") + ": " + Address::parse(missing).object() +
           " has no port '" + Address::parse(missing).port() + "'");
      return;
    }
    try {
      const std::string match = matchingConnection(c, *from, *to);
      if (!match.empty()) {
        m_wanted.insert(match);
        if (!m_quiet) say("keep " + arrow);
        return;
      }
      m_missing.push_back({&c, from, to});
    } catch (const ToolError& e) {
      fail(where + ": " + e.what());
    }
  }

  // An existing connection between the two ports with every property the
  // file asks for is the one the file means: its id, or "".
  std::string matchingConnection(const SystemFile::Connection& c, const NamedPort& from,
                                 const NamedPort& to) {
    RTC::ConnectorProfileList_var existing =
        m_session.remote(c.from, [&] { return from.handle.ref->get_connector_profiles(); });
    std::string match;
    for (CORBA::ULong i = 0; i < existing->length() && match.empty(); ++i) {
      const RTC::ConnectorProfile& profile = existing[i];
      if (!PeerDirectory::holds(profile, from.handle.ref.in()) ||
          !PeerDirectory::holds(profile, to.handle.ref.in()))
        continue;
      const bool same = carries(profile, c.properties);
      const std::string id = static_cast<const char*>(profile.connector_id);
      if (same && !m_wanted.count(id)) match = id;
    }
    return match;
  }

  // The ports the file's connections name, each once.
  std::vector<const NamedPort*> filePorts() const {
    std::vector<const NamedPort*> ports;
    for (const SystemFile::Connection& c : m_file.connections())
      for (const std::string* address : {&c.from, &c.to})
        if (const NamedPort* p = find(*address);
            p && std::find(ports.begin(), ports.end(), p) == ports.end())
          ports.push_back(p);
    return ports;
  }

  // Why a port of `profile` that is none of the reachable components' is
  // certainly gone, or "" when none is.
  std::string whyAPeerIsGone(const RTC::ConnectorProfile& profile) const {
    std::string why;
    for (CORBA::ULong k = 0; k < profile.ports.length() && why.empty(); ++k) {
      RTC::PortService_ptr peer = profile.ports[k];
      if (CORBA::is_nil(peer) || addressOf(peer) != nullptr) continue;
      const ObjectLiveness::Verdict verdict = ObjectLiveness::probe(peer);
      if (verdict.state == ObjectLiveness::State::Gone) why = verdict.why;
    }
    return why;
  }

  // True when every port of `profile` is a reachable component's; `arrow`
  // then names them in order.
  bool allOurs(const RTC::ConnectorProfile& profile, std::string& arrow) const {
    bool ours = true;
    for (CORBA::ULong k = 0; k < profile.ports.length() && ours; ++k) {
      const NamedPort* end = CORBA::is_nil(profile.ports[k]) ? nullptr : addressOf(profile.ports[k]);
      ours = end != nullptr;
      if (end) arrow += (arrow.empty() ? "" : " -> ") + end->address;
    }
    return ours;
  }

  // Ends connection `id` of `p` (not on a dry run); false, said, when the
  // port refuses.
  bool disconnect(const NamedPort& p, const std::string& id) {
    if (m_dryRun) return true;
    const RTC::ReturnCode_t rc =
        m_session.remote(p.address, [&] { return p.handle.ref->disconnect(id.c_str()); });
    if (rc == RTC::RTC_OK) return true;
    fail(p.address + " refused to end connection '" + id + "': " + RTC::toString(rc));
    return false;
  }

  // What a new connection for `c` from `out` to `in` is made with: the
  // file's properties over the defaults connect would use.
  // `note` says which interface type the tool chose, if it did.
  static PortConnection::Properties propertiesFor(const SystemFile::Connection& c,
                                                  const PortHandle& out, const PortHandle& in,
                                                  std::string& note, bool shmOpens) {
    PortConnection::Properties props;
    std::string flow = "Push";
    std::string subscription = "Flush";
    std::string interfaceType;
    for (const auto& [key, value] : c.properties) {
      if (key == "dataport.dataflow_type") flow = value;
      if (key == "dataport.subscription_type") subscription = value;
      if (key == "dataport.interface_type") interfaceType = value;
    }
    // The same default as connect's, so that the two make one connection.
    note.clear();
    if (interfaceType.empty())
      interfaceType =
          ConnectCommand::defaultInterfaceType(out, in, flow, subscription, note, shmOpens);
    setProperty(props, "dataport.interface_type", interfaceType);
    setProperty(props, "dataport.dataflow_type", flow);
    setProperty(props, "dataport.subscription_type", subscription);
    const std::string dataType = out.dataType.empty() ? in.dataType : out.dataType;
    if (!dataType.empty()) setProperty(props, "dataport.data_type", dataType);
    for (const auto& [key, value] : c.properties) setProperty(props, key, value);
    return props;
  }

  Session& m_session;
  const SystemFile& m_file;
  const bool m_quiet;
  const bool m_dryRun;
  const std::set<std::string>& m_lastFailures;
  bool m_ok = true;
  std::set<std::string> m_failures;  // this pass's
  std::map<std::string, std::vector<NamedPort>> m_ports;
  std::map<std::string, std::string> m_unreachable;
  std::set<std::string> m_wanted;  // connection ids the file accounts for
  std::vector<Missing> m_missing;  // made once the pruning is done
};

}  // namespace

int ApplyCommand::reconcile(Session& session, const SystemFile& file, bool quiet) {
  // The components' parameters first, so that data flows into components
  // that are configured as the file says.
  ParameterReconcile parameters(session, file, quiet, m_options.dryRun, m_lastFailures);
  const int status = parameters.run();
  ReconcilePass pass(session, file, quiet, m_options.dryRun, m_lastFailures);
  pass.readComponents();
  pass.keepOrPlanEach();
  pass.endConnectionsToGonePorts();
  if (m_options.prune) pass.pruneUnaccounted();
  pass.makeMissing();
  m_lastFailures = pass.takeFailures();
  m_lastFailures.merge(parameters.takeFailures());
  return std::max(status, pass.ok() ? 0 : static_cast<int>(ToolError::kFailed));
}

}  // namespace flowctl
