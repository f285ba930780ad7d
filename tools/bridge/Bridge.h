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

// The bridge component: one port per entry of the `mappings:` list of its
// --params-file, joined to a ROS 1 topic (to_ros, from_ros) or to a DDS
// topic as ROS 2 names it (to_dds, from_dds). A to_* mapping is an in-port
// whose samples go out on the topic; a from_* mapping an out-port that
// gives what comes in on it. Each mapping keeps its own ROS or DDS handle,
// so one whose master or peer is lost does not hold up the others; its
// counts are published in the component's profile (bridge.PORT.*).
class Bridge : public tavrin::Component {
 public:
  explicit Bridge(RTC::Manager* manager);
  ~Bridge() override;

  // Refuses to start without mappings.
  RTC::ReturnCode_t onInitialize() override;
  std::vector<std::pair<std::string, std::string>> profileProperties() const override;

 private:
  // The `mappings:` section: "" once every mapping has its port and link,
  // else the reason, naming the mapping.
  std::string takeMappings(const std::string& yamlText);
  void add(const Mapping& mapping);
  template <class T>
  std::unique_ptr<MappingLink> make(const Mapping& mapping);

  bool m_configured = false;
  std::vector<std::unique_ptr<MappingLink>> m_links;
};

}  // namespace bridge

#endif
