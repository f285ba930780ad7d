#ifndef TAVRIN_TOOLS_FLOWCTL_TEXTTREE_H
#define TAVRIN_TOOLS_FLOWCTL_TEXTTREE_H

#include <string>

#include <nlohmann/json.hpp>

namespace flowctl {

// Prints the same tree that `--format json` gives as indented "key: value"
// lines, so that the text and the JSON form never say different things:
//   properties:
//     port.port_type: DataInPort
//   connections:
//     - id: 6b8f...
//       ports: Tavrin0.out, Tavrin1.in
// Empty objects and lists print as "{}" and "[]", lists of plain values on
// one line, comma-separated; control characters in strings are escaped so
// that each entry stays on its line.
class TextTree {
 public:
  static std::string render(const nlohmann::ordered_json& tree);
};

}  // namespace flowctl

#endif
