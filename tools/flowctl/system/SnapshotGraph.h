#ifndef TAVRIN_TOOLS_FLOWCTL_SNAPSHOTGRAPH_H
#define TAVRIN_TOOLS_FLOWCTL_SNAPSHOTGRAPH_H

#include <string>

#include <nlohmann/json.hpp>

namespace flowctl {

// The dashboard's graph as Graphviz DOT, drawn from a SystemSnapshot's
// JSON (no further call to any component): a record per component (its
// in-ports left, its name, its out-ports right), an edge per connection
// with the connector's id as its SVG id. Data flows left to right; a long
// chain wraps onto the next row like a line of text, so thirty components
// in a row make a block that fits a window instead of one thin line. A
// component that does not answer, or is dead, is drawn greyed and dashed
// (SVG classes "not-answering", "dead"), and so are the edges that touch
// it.
class SnapshotGraph {
 public:
  static std::string dot(const nlohmann::json& snapshot);

  // How many steps of a chain one row holds once it wraps (beyond
  // kLongestRow steps): at least kMinRow, as many as keep the drawing
  // near a window's proportions.
  static int rowLength(int layers, int widest);
  static constexpr int kMinRow = 5;
  static constexpr int kLongestRow = 8;
};

}  // namespace flowctl

#endif
