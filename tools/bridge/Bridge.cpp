#include "Bridge.h"

#include <errno.h>
#include <yaml-cpp/yaml.h>

#include <iostream>
#include <stdexcept>

#include "DdsReaderLink.h"
#include "DdsWriterLink.h"
#include "MappingParser.h"
#include "RosPublisherLink.h"
#include "RosSubscriberLink.h"

namespace bridge {

Bridge::Bridge(RTC::Manager* manager) : Component(manager) {
  addParamsSection("mappings", [this](const std::string& text) { return takeMappings(text); });
}

std::string Bridge::takeMappings(const std::string& yamlText) {
  std::vector<Mapping> mappings;
  const std::string reason = MappingParser::parse(yamlText, mappings);
  if (!reason.empty()) return reason;
  try {
    for (const auto& mapping : mappings) add(mapping);
  } catch (const std::exception& e) {
    m_links.clear();
    return e.what();
  }
  m_configured = true;
  return "";
}

RTC::ReturnCode_t Bridge::onInitialize() {
  if (m_configured) return RTC::RTC_OK;
  throw std::invalid_argument(
      "no mappings: list them under 'mappings:' in the file given with --params-file");
}

// The links go before the ports: no sample reaches a link that is gone,
// as the runtime ends the ports' connections before it deletes the
// component.
Bridge::~Bridge() { m_links.clear(); }

std::vector<std::pair<std::string, std::string>> Bridge::profileProperties() const {
  // What comes in on an in-port leaves for ROS or DDS, and what an
  // out-port gives comes from there: no sample passes through inside a
  // call, so Flush connections into and out of the same component are no
  // loop through the bridge.
  std::vector<std::pair<std::string, std::string>> out{{"dataflow.passes_through", "false"}};
  for (const auto& link : m_links) link->properties(out);
  return out;
}

template <class T>
std::unique_ptr<MappingLink> Bridge::make(const Mapping& m) {
  switch (m.direction) {
    case Mapping::Direction::ToRos: {
      auto link = std::make_unique<RosPublisherLink<T>>(m);
      auto* raw = link.get();
      addInPort<T>(m.port, [raw](const T& sample) { raw->send(sample); });
      return link;
    }
    case Mapping::Direction::ToDds: {
      auto link = std::make_unique<DdsWriterLink<T>>(m);
      auto* raw = link.get();
      addInPort<T>(m.port, [raw](const T& sample) { raw->send(sample); });
      return link;
    }
    case Mapping::Direction::FromRos:
      return std::make_unique<RosSubscriberLink<T>>(m, addOutPort<T>(m.port));
    case Mapping::Direction::FromDds:
      return std::make_unique<DdsReaderLink<T>>(m, addOutPort<T>(m.port));
  }
  return nullptr;
}

void Bridge::add(const Mapping& m) {
  try {
    if (m.rosType == "std_msgs/Int32") m_links.push_back(make<RTC::TimedLong>(m));
    else if (m.rosType == "std_msgs/Float64") m_links.push_back(make<RTC::TimedDouble>(m));
    else if (m.rosType == "std_msgs/String") m_links.push_back(make<RTC::TimedString>(m));
    else if (m.rosType == "geometry_msgs/Pose2D") m_links.push_back(make<RTC::TimedPose2D>(m));
    else throw std::invalid_argument("unknown type '" + m.type + "'");
  } catch (const std::exception& e) {
    throw std::invalid_argument(m.label() + ": " + e.what());
  }
}

}  // namespace bridge

// The module "Bridge" (entry BridgeInit) for tavrin-host.
TAVRIN_MODULE(Bridge, bridge::Bridge, "joins ports to ROS 1 topics and to DDS topics as ROS 2 names them")

#ifndef TAVRIN_BUILDING_MODULE
namespace {

// Whether --params-file is given (either spelling), and the file it names
// ("" when its value is missing, which the runtime's own check reports).
bool paramsFileOf(int argc, char** argv, std::string& file) {
  const std::string flag = "--params-file";
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == flag) {
      file = i + 1 < argc ? argv[i + 1] : "";
      return true;
    }
    if (arg.rfind(flag + "=", 0) == 0) {
      file = arg.substr(flag.size() + 1);
      return true;
    }
  }
  return false;
}

}  // namespace

// The process BridgeComp, as every component process runs, once it is
// clear that there are mappings to make: without a --params-file, or one
// without a `mappings:` key, it says so in one line (status 2) before
// anything starts. The runtime reads the file itself and hands the
// bridge its mappings; a bad one ends the start with one line naming it.
int main(int argc, char** argv) {
  bool help = false;
  for (int i = 1; i < argc; ++i)
    help = help || std::string(argv[i]) == "--help" || std::string(argv[i]) == "-h";
  std::string file;
  const bool given = paramsFileOf(argc, argv, file);
  std::string missing;
  if (help) {
    std::cout << "BridgeComp: joins ports to ROS 1 topics and to DDS topics as ROS 2 names them,\n"
                 "one port for each entry of the mappings: list of --params-file FILE.\n\n";
  } else if (!given) {
    missing = "no mappings: give the file that lists them with --params-file FILE";
  } else if (!file.empty()) {
    try {
      const YAML::Node root = YAML::LoadFile(file);
      if (!root.IsMap() || !root["mappings"])
        missing = "--params-file " + file + ": it has no 'mappings:' key";
    } catch (const YAML::Exception&) {
      // Unreadable or not YAML: the runtime says which, in its own words.
    }
  }
  if (!missing.empty()) {
    std::cerr << program_invocation_short_name << ": error: " << missing << std::endl;
    return 2;
  }
  return tavrin::run<bridge::Bridge>(
      argc, argv,
      tavrin::ComponentInfo{"Bridge",
                            "joins ports to ROS 1 topics and to DDS topics as ROS 2 names them"});
}
#endif
