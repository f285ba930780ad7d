/*
 * Turns a mapping's direction and list position into the texts used in messages and properties.
 */
#include "Mapping.h"

namespace bridge {

std::string Mapping::directionName() const {
  switch (direction) {
    case Direction::ToRos: return "to_ros";
    case Direction::FromRos: return "from_ros";
    case Direction::ToDds: return "to_dds";
    case Direction::FromDds: return "from_dds";
  }
  return "";
}

std::string Mapping::label() const {
  std::string text = "mapping " + std::to_string(index);
  // A mapping refused before its port is known goes by number alone: "mapping 2".
  if (!port.empty()) text += " (port " + port + ")";
  return text;
}

}  // namespace bridge
