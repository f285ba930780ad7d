#include "tools/flowctl/commands/ListCommand.h"

#include <algorithm>
#include <iostream>
#include <vector>

#include <nlohmann/json.hpp>

#include "middleware/base/NVUtil.h"
#include "middleware/naming/NamingService.h"

#include "tools/flowctl/client/ObjectLiveness.h"
#include "tools/flowctl/client/PeerDirectory.h"

namespace flowctl {

namespace {

using Json = nlohmann::ordered_json;

struct Row {
  std::string address;
  std::string kind;   // "context", "component", "object", or a port type
  std::string state;  // components: lifecycle state; "unreachable"; else "-"
  std::string type;   // components: type name; ports: data type; else "-"
  // Components bound at a name they did not register (see foreignNote).
  std::string note = {};
};

// The mark of a component found at `path` whose profile names another path
// as its own (or none): someone else bound it there, or bound it over the
// component that registered the name.
std::string foreignNote(const std::string& path, const std::string& claimed) {
  if (claimed == path) return {};
  return "[taken over: the object here registered " +
         (claimed.empty() ? std::string("no name") : "as " + claimed) + "]";
}

// `detail`: also ask for the type and the lifecycle state, which plain
// listing does not show.
void addComponent(Session& session, const std::string& path, bool detail, Json& entries,
                  std::vector<Row>& rows) {
  Json entry = Json::object();
  entry["address"] = path;
  try {
    CORBA::Object_var obj;
    try {
      obj = session.naming().resolve(path);
    } catch (const RTC::NamingError& e) {
      throw ToolError::failed(e.what());
    }
    RTC::RTObject_var comp =
        session.remote(path, [&] { return RTC::RTObject::_narrow(obj.in()); });
    if (CORBA::is_nil(comp)) {
      entry["kind"] = "object";
      entries.push_back(entry);
      rows.push_back({path, "object", "-", "-"});
      return;
    }
    std::string state = "-";
    std::string type = "-";
    RTC::ComponentProfile_var profile =
        session.remote(path, [&] { return comp->get_component_profile(); });
    const std::string claimed =
        NVUtil::toString(profile->properties, RTC::NamingService::kRegisteredAs);
    if (detail) {
      type = static_cast<const char*>(profile->type_name);
      try {
        state = session.stateOf(comp.in(), path);
      } catch (const ToolError&) {
        state = "unknown";
      }
    }
    std::vector<PortHandle> ports = session.ports(comp.in(), path);
    entry["kind"] = "component";
    entry["state"] = state;
    entry["type"] = type;
    entry["foreign"] = claimed != path;
    if (claimed != path) entry["registered_as"] = claimed;
    entry["ports"] = Json::array();
    rows.push_back({path, "component", state, type, foreignNote(path, claimed)});
    for (const auto& port : ports) {
      Json p = Json::object();
      p["address"] = port.label;
      p["name"] = static_cast<const char*>(port.profile->name);
      p["kind"] = port.portType;
      p["type"] = port.dataType;
      p["connections"] = port.profile->connector_profiles.length();
      entry["ports"].push_back(p);
      rows.push_back({port.label, port.portType.empty() ? "port" : port.portType, "-",
                      port.dataType.empty() ? "-" : port.dataType});
    }
  } catch (const ToolError& e) {
    // One dead binding must not hide the rest of the tree.
    std::cerr << "flowctl: " << e.what() << std::endl;
    entry["kind"] = "object";
    entry["state"] = "unreachable";
    entry["error"] = e.what();
    rows.push_back({path, "object", "unreachable", "-"});
  }
  entries.push_back(entry);
}

// --prune: unbinds each name whose object is certainly gone (see
// ObjectLiveness), saying so on standard error, and drops it from
// `bindings`. A name is looked up again just before it is unbound, and
// left alone when it names another object by then (a component that came
// back under it).
void pruneGone(Session& session, std::vector<RTC::NamingService::Entry>& bindings) {
  std::vector<RTC::NamingService::Entry> kept;
  for (const auto& binding : bindings) {
    if (binding.isContext) {
      kept.push_back(binding);
      continue;
    }
    try {
      CORBA::Object_var obj = session.naming().resolve(binding.path);
      const ObjectLiveness::Verdict verdict = ObjectLiveness::probe(obj.in());
      if (verdict.state == ObjectLiveness::State::Gone) {
        CORBA::Object_var now = session.naming().resolve(binding.path);
        if (PeerDirectory::keyOf(now.in()) == PeerDirectory::keyOf(obj.in())) {
          session.naming().unbind(binding.path);
          std::cerr << "flowctl: unbound " << binding.path << ": " << verdict.why << std::endl;
          continue;
        }
      }
    } catch (const RTC::NamingError&) {
      // unbound meanwhile, or the service went: the listing says which
    }
    kept.push_back(binding);
  }
  bindings = std::move(kept);
}

}  // namespace

int ListCommand::run(Session& session) {
  std::string path = m_options.path;
  while (path.size() > 1 && path.back() == '/') path.pop_back();
  if (path == "/") path.clear();

  std::vector<RTC::NamingService::Entry> bindings;
  try {
    if (!path.empty()) {
      RTC::NamingService::toName(path);  // malformed: usage, not lookup
    }
  } catch (const RTC::NamingError& e) {
    throw ToolError::usage(e.what());
  }
  try {
    bool isContext = true;
    if (!path.empty()) {
      CORBA::Object_var obj = session.naming().resolve(path);
      CosNaming::NamingContext_var ctx = session.remote(
          path, [&] { return CosNaming::NamingContext::_narrow(obj.in()); });
      isContext = !CORBA::is_nil(ctx);
    }
    if (isContext) {
      bindings = session.naming().list(path);
    } else {
      bindings.push_back({path, false});
    }
  } catch (const RTC::NamingError& e) {
    throw ToolError::failed(e.what());
  }

  if (m_options.prune) pruneGone(session, bindings);

  // The naming service keeps bindings in no particular order; sorted by
  // path, component by component, a listing is the same every time and a
  // context's contents follow it.
  std::stable_sort(bindings.begin(), bindings.end(), [](const auto& a, const auto& b) {
    return RTC::NamingService::components(a.path) <
           RTC::NamingService::components(b.path);
  });

  Json entries = Json::array();
  std::vector<Row> rows;
  for (const auto& binding : bindings) {
    if (binding.isContext) {
      entries.push_back(Json{{"address", binding.path + "/"}, {"kind", "context"}});
      rows.push_back({binding.path + "/", "context", "-", "-"});
    } else {
      addComponent(session, binding.path, m_options.longFormat || m_options.format == "json",
                   entries, rows);
    }
  }

  if (m_options.format == "json") {
    std::cout << entries.dump(2) << std::endl;
    return 0;
  }
  if (!m_options.longFormat) {
    for (const auto& row : rows)
      std::cout << row.address << (row.note.empty() ? "" : "  " + row.note) << '\n';
    std::cout.flush();
    return 0;
  }
  std::size_t w0 = 4, w1 = 4, w2 = 5;
  for (const auto& row : rows) {
    w0 = std::max(w0, row.address.size());
    w1 = std::max(w1, row.kind.size());
    w2 = std::max(w2, row.state.size());
  }
  auto pad = [](const std::string& s, std::size_t w) { return s + std::string(w - s.size(), ' '); };
  std::cout << pad("NAME", w0) << "  " << pad("KIND", w1) << "  " << pad("STATE", w2) << "  TYPE\n";
  for (const auto& row : rows)
    std::cout << pad(row.address, w0) << "  " << pad(row.kind, w1) << "  " << pad(row.state, w2)
              << "  " << row.type << (row.note.empty() ? "" : "  " + row.note) << '\n';
  std::cout.flush();
  return 0;
}

}  // namespace flowctl
