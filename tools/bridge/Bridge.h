#ifndef TAVRIN_TOOLS_BRIDGE_BRIDGE_H
#define TAVRIN_TOOLS_BRIDGE_BRIDGE_H

#include <tavrin/tavrin.h>

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "Mapping.h"
#include "MappingLink.h"

namespace bridge {

// The bridge component: one port per mapping of its parameters, joined to
// a ROS 1 topic (to_ros, from_ros) or to a DDS topic as ROS 2 names it
// (to_dds, from_dds). A to_* mapping is an in-port whose samples go out on
// the topic; a from_* mapping an out-port that gives what comes in on it.
// Each mapping keeps its own ROS or DDS handle, so one whose master or
// peer is lost does not hold up the others; its counts are published in
// the component's profile (bridge.PORT.*).
class Bridge : public tavrin::Component {
 public:
  // Throws std::invalid_argument, naming the mapping, for mappings that
  // cannot be made.
  Bridge(RTC::Manager* manager, const std::vector<Mapping>& mappings);
  // The mappings of the parameters file (see ParamsFile).
  explicit Bridge(RTC::Manager* manager);
  ~Bridge() override;

  std::vector<std::pair<std::string, std::string>> profileProperties() const override;

 private:
  void add(const Mapping& mapping);
  template <class T>
  std::unique_ptr<MappingLink> make(const Mapping& mapping);

  std::vector<std::unique_ptr<MappingLink>> m_links;
};

}  // namespace bridge

#endif
