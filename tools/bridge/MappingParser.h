#ifndef TAVRIN_TOOLS_BRIDGE_MAPPINGPARSER_H
#define TAVRIN_TOOLS_BRIDGE_MAPPINGPARSER_H

#include <string>
#include <vector>

#include "Mapping.h"

namespace bridge {

// Reads the YAML text of the `mappings:` value (a list of maps) into
// mappings, checking each entry completely: direction, a port name the
// component can take, a topic name ROS accepts, a type the bridge carries
// and its qos options. parse() returns "" or one line naming the mapping
// and what is wrong with it.
class MappingParser {
 public:
  static std::string parse(const std::string& yamlText, std::vector<Mapping>& out);

  // The ROS 1 type names the bridge carries, in the order the docs list them.
  static const std::vector<std::string>& rosTypes();
};

}  // namespace bridge

#endif
