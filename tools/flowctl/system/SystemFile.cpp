/*
 * Turns YAML text into a SystemFile, throwing a ToolError that names file, line and column at the
 * first malformed part. load reads the file and hands its text to parse, which lets loadTop check
 * the top keys and then takes processes, components and connections in that order, whatever their
 * order in the file. A reader per kind of entry checks shape and spelling; parse itself compares
 * each new entry with those already accepted to find duplicates. Faults go through bad, which does
 * not return, so code after a check may rely on it. Values stay text throughout: nothing here
 * converts "4" to a number.
 */
#include "tools/flowctl/system/SystemFile.h"

#include <algorithm>
#include <fstream>
#include <sstream>

#include <yaml-cpp/yaml.h>

#include "tools/flowctl/client/Address.h"
#include "tools/flowctl/client/PropertyKeys.h"
#include "tools/flowctl/ToolError.h"

namespace flowctl {

namespace {

// "FILE:LINE:COLUMN: message"; yaml-cpp counts from 0.
[[noreturn]] void bad(const std::string& path, const YAML::Mark& mark, const std::string& message) {
  std::string where = path;
  if (mark.line >= 0) where += ":" + std::to_string(mark.line + 1) + ":" + std::to_string(mark.column + 1);
  throw ToolError::usage(where + ": " + message);
}

// Returns the scalar's text unconverted, so 2809 comes back as "2809". A key with nothing after it
// is a null node, not a scalar, and is refused here; a quoted empty string passes, so callers that
// need text test for empty themselves.
std::string scalarOf(const std::string& path, const YAML::Node& node, const std::string& key) {
  if (!node.IsScalar()) bad(path, node.Mark(), "'" + key + "' must be a single value");
  return node.Scalar();
}

// The document's top: a map of the known keys only.
YAML::Node loadTop(const std::string& text, const std::string& path) {
  YAML::Node root;
  try {
    // yaml-cpp's own exception knows the position but not the file; rethrowing through bad gives
    // syntax errors the same form as the checks below.
    root = YAML::Load(text);
  } catch (const YAML::Exception& e) {
    bad(path, e.mark, e.msg);
  }
  if (root.IsNull()) bad(path, root.Mark(), "the file is empty; it needs 'connections'");
  if (!root.IsMap())
    bad(path, root.Mark(), "expected keys at the top (connections, processes, components)");
  for (const auto& entry : root) {
    // Scalar() of a list or map used as a key is empty text, so such a key ends up in the
    // unknown-key error instead of needing a check of its own.
    const std::string key = entry.first.Scalar();
    if (key != "connections" && key != "processes" && key != "components")
      bad(path, entry.first.Mark(), "unknown key '" + key + "'");
  }
  return root;
}

// A 'params' map: names to values, nested maps as dotted names; a value is
// a scalar or a list of scalars.
void readParams(const std::string& path, const YAML::Node& node, const std::string& prefix,
                std::vector<SystemFile::ParamSetting>& out) {
  // Reached for a bare "params:" only, which means no settings. A nested name with nothing after
  // it is not a map, so it never recurses and is reported below as having no value.
  if (node.IsNull()) return;
  if (!node.IsMap()) bad(path, node.Mark(), "'params' must map parameter names to values");
  for (const auto& entry : node) {
    const std::string key = scalarOf(path, entry.first, "params");
    const std::string name = prefix.empty() ? key : prefix + "." + key;
    // Tests this level's key, not the joined name. Since '.' is allowed, "pid.gain: 4" and "pid:
    // {gain: 4}" both produce the name "pid.gain".
    const bool plain = !key.empty() && key.find_first_not_of("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ"
                                                             "0123456789._") == std::string::npos;
    if (!plain) bad(path, entry.first.Mark(), "parameter name '" + name + "' may hold only letters, digits, '_' and '.'");
    const YAML::Node& value = entry.second;
    if (value.IsMap()) {
      // The recursion appends to the same list, so the duplicate check further down also sees
      // names spelled at other nesting levels. An empty nested map adds nothing.
      readParams(path, value, name, out);
      continue;
    }
    SystemFile::ParamSetting setting;
    setting.name = name;
    setting.line = entry.first.Mark().line + 1;
    setting.column = entry.first.Mark().column + 1;
    if (value.IsScalar()) {
      setting.value = value.Scalar();
    } else if (value.IsSequence()) {
      // A list becomes one string: the items 1 and 2 give "[1, 2]", an empty list gives "[]".
      // Items pass through scalarOf, so a list within a list is an error.
      setting.value = "[";
      for (std::size_t i = 0; i < value.size(); ++i)
        setting.value += (i == 0 ? "" : ", ") + scalarOf(path, value[i], name);
      setting.value += "]";
    } else {
      bad(path, entry.first.Mark(), "parameter '" + name + "' has no value");
    }
    // Compares full dotted names, which catches one parameter written both flat and nested, and
    // can name the line of the first.
    for (const SystemFile::ParamSetting& earlier : out)
      if (earlier.name == name)
        bad(path, entry.first.Mark(), "duplicate parameter '" + name + "' (first at line " +
                                          std::to_string(earlier.line) + ")");
    out.push_back(std::move(setting));
  }
}

// One entry of 'components': the component's address and its settings.
SystemFile::ComponentSettings readComponent(const std::string& path, const YAML::Node& key,
                                            const YAML::Node& body) {
  SystemFile::ComponentSettings c;
  c.address = scalarOf(path, key, "components");
  c.line = key.Mark().line + 1;
  bool hasPort = false;
  // Address::parse knows nothing of the file, so its error is caught and thrown again with the
  // key's position and the address in front.
  try {
    hasPort = Address::parse(c.address).hasPort();
  } catch (const ToolError& e) {
    bad(path, key.Mark(), std::string("component '") + c.address + "': " + e.what());
  }
  if (hasPort)
    bad(path, key.Mark(), "'" + c.address + "' names a port; a component is keyed by its address alone");
  // "Doubler0.rtc:" with nothing below is valid: the component is still recorded, with its line
  // and an empty parameter list.
  if (body.IsNull()) return c;
  if (!body.IsMap()) bad(path, body.Mark(), "component '" + c.address + "' must be a map (params: ...)");
  for (const auto& entry : body) {
    const std::string k = scalarOf(path, entry.first, c.address);
    if (k == "params") readParams(path, entry.second, "", c.params);
    else bad(path, entry.first.Mark(), "unknown key '" + k + "' in component " + c.address);
  }
  return c;
}

// One entry of 'processes', checked.
SystemFile::Process readProcess(const std::string& path, const YAML::Node& item) {
  if (!item.IsMap()) bad(path, item.Mark(), "a process needs 'name' and 'command'");
  SystemFile::Process p;
  // Remembered so that a later duplicate can point back to this entry.
  p.line = item.Mark().line + 1;
  for (const auto& entry : item) {
    const std::string key = entry.first.Scalar();
    if (key == "name") {
      p.name = scalarOf(path, entry.second, key);
      // The name may not be empty or start with '.', which also rules out "." and "..". With '/'
      // outside the allowed set, a name is a single path component.
      const bool plain = !p.name.empty() && p.name[0] != '.' &&
                         p.name.find_first_not_of("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ"
                                                  "0123456789._-") == std::string::npos;
      if (!plain) bad(path, entry.second.Mark(), "'name' must be letters, digits, '.', '_' or '-'");
    } else if (key == "command") {
      // IsSequence is tested first because size() means a list's length only once the node is
      // known to be one.
      if (!entry.second.IsSequence() || entry.second.size() == 0)
        bad(path, entry.second.Mark(), "'command' must be a non-empty list (the program, then its arguments)");
      // Arguments keep the text they have in the file, so an unquoted number in the list is passed
      // on as written.
      for (const auto& arg : entry.second) p.command.push_back(scalarOf(path, arg, key));
    } else if (key == "restart") {
      // Without this key the struct's default, "never", stays in place.
      p.restart = scalarOf(path, entry.second, key);
      if (p.restart != "always" && p.restart != "on-failure" && p.restart != "never")
        bad(path, entry.second.Mark(), "'restart' must be always, on-failure or never, not '" +
                                           p.restart + "'");
    } else if (key == "params") {
      readParams(path, entry.second, "", p.params);
    } else {
      bad(path, entry.first.Mark(), "unknown key '" + key + "' in a process");
    }
  }
  // Tested after the loop because keys may come in any order; a key that never came has left its
  // field empty.
  if (p.name.empty()) bad(path, item.Mark(), "process has no 'name'");
  if (p.command.empty()) bad(path, item.Mark(), "process has no 'command'");
  return p;
}

// A connection's 'properties': names checked, values single.
void readProperties(const std::string& path, const YAML::Node& props,
                    std::vector<std::pair<std::string, std::string>>& out) {
  // A bare "properties:" counts as no properties, like a bare "params:".
  if (props.IsNull()) return;
  if (!props.IsMap()) bad(path, props.Mark(), "'properties' must map keys to values");
  for (const auto& p : props) {
    const std::string name = scalarOf(path, p.first, "properties");
    if (name.empty()) bad(path, p.first.Mark(), "empty property name");
    // problemWith returns the complaint as text, empty when it has none; the declaration in the
    // condition keeps that text at hand for the error.
    if (const std::string problem = PropertyKeys::problemWith(name); !problem.empty())
      bad(path, p.first.Mark(), problem);
    if (!p.second.IsScalar())
      bad(path, p.second.Mark(), "property '" + name + "' must be a single value");
    out.emplace_back(name, p.second.Scalar());
  }
}

// The address under `key` ("from", "to") of a connection names a port.
void checkNamesAPort(const std::string& path, const YAML::Node& item, const char* key,
                     const std::string& address) {
  // Looked up again for its position in the file alone, the text having been passed in. The key
  // has to exist: the caller checks that the address is not empty first, since a missing node has
  // no mark to report.
  const YAML::Node node = item[key];
  bool hasPort = false;
  try {
    hasPort = Address::parse(address).hasPort();
  } catch (const ToolError& e) {
    bad(path, node.Mark(), std::string("'") + key + "': " + e.what());
  }
  if (!hasPort)
    bad(path, node.Mark(),
        std::string("'") + key + "' names no port: '" + address + "' (expected ADDR:PORT)");
}

// One entry of 'connections', checked.
SystemFile::Connection readConnection(const std::string& path, const YAML::Node& item) {
  if (!item.IsMap()) bad(path, item.Mark(), "a connection needs 'from' and 'to'");
  SystemFile::Connection c;
  c.line = item.Mark().line + 1;
  for (const auto& entry : item) {
    // Any key other than the three below is an error, so a misspelt "form:" is reported at its own
    // position rather than as a missing 'from'.
    const std::string key = entry.first.Scalar();
    if (key == "from") {
      c.from = scalarOf(path, entry.second, key);
    } else if (key == "to") {
      c.to = scalarOf(path, entry.second, key);
    } else if (key == "properties") {
      readProperties(path, entry.second, c.properties);
    } else {
      bad(path, entry.first.Mark(), "unknown key '" + key + "' in a connection");
    }
  }
  // These two come before the port checks, which need both keys present. They catch a missing key
  // as well as one given as "".
  if (c.from.empty()) bad(path, item.Mark(), "connection has no 'from'");
  if (c.to.empty()) bad(path, item.Mark(), "connection has no 'to'");
  checkNamesAPort(path, item, "from", c.from);
  checkNamesAPort(path, item, "to", c.to);
  return c;
}

}  // namespace

// A file that cannot be opened is a usage error, like malformed content.
SystemFile SystemFile::load(const std::string& path) {
  std::ifstream in(path);
  if (!in) throw ToolError::usage("cannot read system file '" + path + "'");
  std::ostringstream text;
  // An empty file leaves the buffer empty; loadTop then sees a null document and reports it.
  text << in.rdbuf();
  return parse(text.str(), path);
}

// The path serves messages and path(); parse opens nothing, so text from another source can be
// parsed under a label of its own.
SystemFile SystemFile::parse(const std::string& text, const std::string& path) {
  SystemFile file;
  file.m_path = path;
  const YAML::Node root = loadTop(text, path);
  // A missing key yields an undefined node, which tests false; "processes:" with nothing below is
  // null. Both mean no processes.
  if (const YAML::Node procs = root["processes"]; procs && !procs.IsNull()) {
    if (!procs.IsSequence()) bad(path, procs.Mark(), "'processes' must be a list");
    for (const auto& item : procs) {
      Process p = readProcess(path, item);
      // Checked before the move into the list, so p cannot match itself.
      for (const Process& earlier : file.m_processes)
        if (earlier.name == p.name)
          bad(path, item.Mark(), "duplicate process '" + p.name + "' (first at line " +
                                     std::to_string(earlier.line) + ")");
      file.m_processes.push_back(std::move(p));
    }
  }
  if (const YAML::Node comps = root["components"]; comps && !comps.IsNull()) {
    if (!comps.IsMap()) bad(path, comps.Mark(), "'components' must map component addresses to their settings");
    for (const auto& entry : comps) {
      ComponentSettings settings = readComponent(path, entry.first, entry.second);
      // Addresses are compared as the text given in the file.
      for (const ComponentSettings& earlier : file.m_components)
        if (earlier.address == settings.address)
          bad(path, entry.first.Mark(), "duplicate component '" + settings.address +
                                            "' (first at line " + std::to_string(earlier.line) + ")");
      file.m_components.push_back(std::move(settings));
    }
  }
  // Connections may be left out when the file declares at least one process or component. A file
  // whose only key is "processes: []" therefore still gets the error.
  const YAML::Node list = root["connections"];
  if (!list && file.m_processes.empty() && file.m_components.empty())
    bad(path, root.Mark(), "no 'connections'");
  if (!list || list.IsNull()) return file;  // "connections:" with nothing: no connection at all
  if (!list.IsSequence()) bad(path, list.Mark(), "'connections' must be a list");
  for (const auto& item : list) {
    Connection c = readConnection(path, item);
    // The pair counts in its direction: A -> B and B -> A are two connections, while a second A ->
    // B is refused even if its properties differ.
    for (const Connection& earlier : file.m_connections)
      if (earlier.from == c.from && earlier.to == c.to)
        bad(path, item.Mark(), "duplicate connection " + c.from + " -> " + c.to +
                                   " (first at line " + std::to_string(earlier.line) + ")");
    file.m_connections.push_back(std::move(c));
  }
  return file;
}

// Walks both ends of the connections, 'from' before 'to', and keeps first appearances: a:out ->
// b:in followed by b:out -> c:in gives a, b, c. The settings under 'components' are not consulted.
std::vector<std::string> SystemFile::components() const {
  std::vector<std::string> names;
  for (const Connection& c : m_connections)
    for (const std::string* address : {&c.from, &c.to}) {
      // Parsing again raises no new error, because readConnection has already put both addresses
      // through Address::parse.
      const std::string object = Address::parse(*address).object();
      if (std::find(names.begin(), names.end(), object) == names.end()) names.push_back(object);
    }
  return names;
}

}  // namespace flowctl
