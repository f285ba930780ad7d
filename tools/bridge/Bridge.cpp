#include "Bridge.h"

#include <errno.h>

#include <iostream>
#include <stdexcept>

#include "DdsReaderLink.h"
#include "DdsWriterLink.h"
#include "MappingParser.h"
#include "ParamsFile.h"
#include "RosPublisherLink.h"
#include "RosSubscriberLink.h"

namespace bridge {
namespace {

std::vector<Mapping> mappingsOfParamsFile() {
  std::string text;
  std::string reason = ParamsFile::mappingsText(text);
  std::vector<Mapping> mappings;
  if (reason.empty()) reason = MappingParser::parse(text, mappings);
  if (!reason.empty()) throw std::invalid_argument(reason);
  return mappings;
}

}  // namespace

Bridge::Bridge(RTC::Manager* manager, const std::vector<Mapping>& mappings) : Component(manager) {
  for (const auto& mapping : mappings) add(mapping);
}

Bridge::Bridge(RTC::Manager* manager) : Bridge(manager, mappingsOfParamsFile()) {}

// The links go before the ports: no sample reaches a link that is gone,
// as the runtime ends the ports' connections before it deletes the
// component.
Bridge::~Bridge() { m_links.clear(); }

std::vector<std::pair<std::string, std::string>> Bridge::profileProperties() const {
  std::vector<std::pair<std::string, std::string>> out;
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
// The process BridgeComp: takes --params-file off the command line, checks
// the mappings before anything starts (one line naming a bad one, status
// 2), then runs as every component process does.
int main(int argc, char** argv) {
  const std::string program = program_invocation_short_name;
  std::string error;
  if (!bridge::ParamsFile::takeOption(argc, argv, error)) {
    std::cerr << program << ": error: " << error << std::endl;
    return 2;
  }
  bool help = false;
  for (int i = 1; i < argc; ++i) help = help || std::string(argv[i]) == "--help" || std::string(argv[i]) == "-h";
  if (help) {
    std::cout << "BridgeComp: joins ports to ROS 1 topics and to DDS topics as ROS 2 names them.\n"
                 "  --params-file FILE  the YAML file whose mappings: list says which\n\n";
  } else {
    std::string text;
    std::vector<bridge::Mapping> mappings;
    std::string reason = bridge::ParamsFile::mappingsText(text);
    if (reason.empty()) reason = bridge::MappingParser::parse(text, mappings);
    if (!reason.empty()) {
      std::cerr << program << ": error: " << reason << std::endl;
      return 2;
    }
  }
  return tavrin::run<bridge::Bridge>(
      argc, argv,
      tavrin::ComponentInfo{"Bridge",
                            "joins ports to ROS 1 topics and to DDS topics as ROS 2 names them"});
}
#endif
