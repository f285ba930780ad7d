/*
 * Turns the YAML list of mappings into checked Mapping values, or into one line of text saying
 * what is wrong. parse() walks the list and hands each entry to readMapping(), which pulls out the
 * fields, normalises topic and type, and leaves the options to readQos(). The helpers report a bad
 * value by throwing Refusal without knowing which mapping they are in; parse() catches it and adds
 * the label. The first problem ends the run, and the result is then empty, never partial.
 */
#include "MappingParser.h"

#include <ros/names.h>
#include <yaml-cpp/yaml.h>

#include <algorithm>
#include <cctype>
#include <set>
#include <stdexcept>

namespace bridge {
namespace {

// A problem with one mapping; parse() puts the mapping's label in front.
struct Refusal : std::runtime_error {
  using std::runtime_error::runtime_error;
};

std::string joined(const std::vector<std::string>& items) {
  std::string text;
  for (const auto& item : items) text += (text.empty() ? "" : ", ") + item;
  return text;
}

// A missing key and a key with a null value count as the same: "" when optional, a Refusal when
// required. The text is taken as written, so an unquoted `port: 5` gives "5".
std::string scalar(const YAML::Node& entry, const char* key, bool required) {
  const YAML::Node value = entry[key];
  if (!value || value.IsNull()) {
    if (required) throw Refusal(std::string("needs '") + key + "'");
    return "";
  }
  if (!value.IsScalar()) throw Refusal(std::string("'") + key + "' must be a single value");
  const std::string text = value.Scalar();
  if (text.empty() && required) throw Refusal(std::string("'") + key + "' is empty");
  return text;
}

Mapping::Direction direction(const std::string& text) {
  if (text == "to_ros") return Mapping::Direction::ToRos;
  if (text == "from_ros") return Mapping::Direction::FromRos;
  if (text == "to_dds") return Mapping::Direction::ToDds;
  if (text == "from_dds") return Mapping::Direction::FromDds;
  throw Refusal("unknown direction '" + text + "' (to_ros, from_ros, to_dds or from_dds)");
}

// The same rule as the component's instance names: a port name travels in
// addresses (Bridge0.rtc:chatter_out) and in property keys.
void checkPort(const std::string& port) {
  // The parameter is unsigned char because std::isalnum() is undefined for negative values, which
  // bytes beyond ASCII would be as plain char. An empty name would pass this test; scalar() has
  // refused it before.
  const bool ok = std::all_of(port.begin(), port.end(), [](unsigned char c) {
    return std::isalnum(c) || c == '_' || c == '-';
  });
  if (!ok) throw Refusal("port name '" + port + "' may hold only letters, digits, '_' and '-'");
}

// Checks the name as ROS does and resolves it in the root namespace, where
// the bridge's node lives: "chatter" and "/chatter" are both "/chatter".
std::string resolvedTopic(const std::string& topic) {
  std::string error;
  if (!ros::names::validate(topic, error))
    throw Refusal("ROS refuses the topic name '" + topic + "': " + error);
  // Reading topic[0] relies on the caller having refused an empty topic, which scalar() does with
  // `required` set.
  if (topic[0] == '~')
    throw Refusal("topic '" + topic + "' is private to a node; give it a global or relative name");
  std::string name = topic[0] == '/' ? topic : "/" + topic;
  if (name.size() > 1 && name.back() == '/')
    throw Refusal("ROS refuses the topic name '" + topic + "': it ends with '/'");
  if (name.find("//") != std::string::npos)
    throw Refusal("ROS refuses the topic name '" + topic + "': it has an empty part");
  return name;
}

// "std_msgs/Int32" as ROS 1 writes it, or "std_msgs/msg/Int32" as ROS 2 does.
std::string canonicalType(const std::string& type) {
  std::string name = type;
  const auto msg = name.find("/msg/");
  // Erases "/msg" but leaves the slash after it: "std_msgs/msg/Int32" becomes "std_msgs/Int32". A
  // name without "/msg/" is looked up unchanged.
  if (msg != std::string::npos) name.erase(msg, 4);
  const auto& known = MappingParser::rosTypes();
  if (std::find(known.begin(), known.end(), name) == known.end())
    throw Refusal("unknown type '" + type + "' (the bridge carries " + joined(known) + ")");
  return name;
}

bool boolean(const YAML::Node& value, const std::string& key) {
  bool result = false;
  // decode() reports failure by its return value instead of throwing, so a list, a map and a wrong
  // word all end in the same message.
  if (!value.IsScalar() || !YAML::convert<bool>::decode(value, result))
    throw Refusal("qos '" + key + "' must be true or false");
  return result;
}

int integer(const YAML::Node& value, const std::string& key, int low, int high) {
  long result = 0;
  try {
    // Thrown only to reach the catch below, so that a list or map gets the same message as text
    // that is no number.
    if (!value.IsScalar()) throw YAML::Exception(YAML::Mark(), "");
    result = value.as<long>();
  } catch (const YAML::Exception&) {
    throw Refusal("qos '" + key + "' must be a whole number");
  }
  // The range is checked while the value is still a long; casting to int first could turn a huge
  // number into one that seems to fit.
  if (result < low || result > high)
    throw Refusal("qos '" + key + "' must lie between " + std::to_string(low) + " and " +
                  std::to_string(high) + ", not " + std::to_string(result));
  return static_cast<int>(result);
}

std::string choice(const YAML::Node& value, const std::string& key,
                   const std::vector<std::string>& options) {
  // A list or map becomes "", which is in none of the option lists passed in, and so is refused
  // like a wrong word.
  const std::string text = value.IsScalar() ? value.Scalar() : "";
  if (std::find(options.begin(), options.end(), text) == options.end())
    throw Refusal("qos '" + key + "' must be " + joined(options));
  return text;
}

// Needs m.direction to be set already, because it decides which options are allowed: `latch` is
// accepted for to_ros but refused for from_ros. Options not given keep the defaults of Mapping, as
// does everything when `qos` is absent or null.
void readQos(const YAML::Node& qos, Mapping& m) {
  if (!qos || qos.IsNull()) return;
  if (!qos.IsMap()) throw Refusal("'qos' must be a map of options");
  const std::vector<std::string> rosKeys = m.direction == Mapping::Direction::ToRos
                                               ? std::vector<std::string>{"queue_size", "latch"}
                                               : std::vector<std::string>{"queue_size", "tcp_nodelay"};
  const std::vector<std::string> ddsKeys{"reliability", "history", "depth", "durability", "domain"};
  const auto& allowed = m.ros() ? rosKeys : ddsKeys;
  for (const auto& item : qos) {
    const std::string key = item.first.as<std::string>();
    const YAML::Node& value = item.second;
    if (std::find(allowed.begin(), allowed.end(), key) == allowed.end())
      throw Refusal("unknown qos option '" + key + "' for " + m.directionName() + " (" +
                    joined(allowed) + ")");
    if (key == "queue_size") m.queueSize = integer(value, key, 0, 100000);
    else if (key == "latch") m.latch = boolean(value, key);
    else if (key == "tcp_nodelay") m.tcpNoDelay = boolean(value, key);
    else if (key == "reliability") m.reliable = choice(value, key, {"reliable", "best_effort"}) == "reliable";
    else if (key == "history") m.keepAll = choice(value, key, {"keep_last", "keep_all"}) == "keep_all";
    else if (key == "depth") m.depth = integer(value, key, 1, 100000);
    else if (key == "durability")
      m.transientLocal = choice(value, key, {"volatile", "transient_local"}) == "transient_local";
    else if (key == "domain") m.domain = integer(value, key, 0, 232);
  }
}

Mapping readMapping(const YAML::Node& entry, int index) {
  Mapping m;
  m.index = index;
  if (!entry.IsMap()) throw Refusal("must be a map with direction, port, topic and type");
  // The port first, so that every later refusal can name it.
  if (entry["port"] && entry["port"].IsScalar()) m.port = entry["port"].Scalar();
  static const std::vector<std::string> keys{"direction", "port", "topic", "type", "qos"};
  for (const auto& item : entry) {
    // A key that is itself a list or map is treated as "" and refused as unknown.
    const std::string key = item.first.IsScalar() ? item.first.Scalar() : "";
    if (std::find(keys.begin(), keys.end(), key) == keys.end())
      throw Refusal("unknown key '" + key + "' (" + joined(keys) + ")");
  }
  // The direction has to come before the wire topic and the qos options, since both depend on it.
  m.direction = direction(scalar(entry, "direction", true));
  m.port = scalar(entry, "port", true);
  checkPort(m.port);
  m.topic = scalar(entry, "topic", true);
  const std::string resolved = resolvedTopic(m.topic);
  // ROS 2 puts its topics in DDS under "rt" (ROS topic): /chatter is rt/chatter.
  m.wireTopic = m.ros() ? resolved : "rt" + resolved;
  m.type = scalar(entry, "type", true);
  m.rosType = canonicalType(m.type);
  readQos(entry["qos"], m);
  return m;
}

}  // namespace

// Both the lookup in canonicalType() and the list in its refusal come from here, so they cannot
// disagree.
const std::vector<std::string>& MappingParser::rosTypes() {
  static const std::vector<std::string> types{"std_msgs/Int32", "std_msgs/Float64",
                                              "std_msgs/String", "geometry_msgs/Pose2D"};
  return types;
}

std::string MappingParser::parse(const std::string& yamlText, std::vector<Mapping>& out) {
  out.clear();
  YAML::Node list;
  try {
    list = YAML::Load(yamlText);
  } catch (const YAML::Exception& e) {
    // yaml-cpp counts lines from 0, people from 1.
    return "mappings: not YAML: " + e.msg + " (line " + std::to_string(e.mark.line + 1) + ")";
  }
  // Null is tested before the type, so empty text and a bare `[]` are called empty, while a map or
  // a single value gets the message below.
  if (!list || list.IsNull() || (list.IsSequence() && list.size() == 0))
    return "mappings: the list is empty; the bridge needs at least one mapping";
  if (!list.IsSequence()) return "mappings: must be a list of mappings";
  std::set<std::string> ports;
  for (std::size_t i = 0; i < list.size(); ++i) {
    Mapping m;
    // Set before the try, so that label() has the number even if readMapping() throws.
    m.index = static_cast<int>(i) + 1;
    try {
      m = readMapping(list[i], m.index);
    } catch (const Refusal& e) {
      // The throw left `m` with its index only, so the port is fetched again from the entry for
      // the label, if it has a usable one.
      if (list[i].IsMap() && list[i]["port"] && list[i]["port"].IsScalar())
        m.port = list[i]["port"].Scalar();
      out.clear();
      return m.label() + ": " + e.what();
    } catch (const YAML::Exception& e) {
      out.clear();
      return m.label() + ": " + e.msg;
    }
    // insert() reports false for a name already present. Names must be unique across all
    // directions, not just within one.
    if (!ports.insert(m.port).second) {
      out.clear();
      return m.label() + ": another mapping makes a port of that name already";
    }
    out.push_back(m);
  }
  return "";
}

}  // namespace bridge
