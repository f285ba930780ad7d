#ifndef TAVRIN_TOOLS_FLOWCTL_GRAPHVIZDOT_H
#define TAVRIN_TOOLS_FLOWCTL_GRAPHVIZDOT_H

#include <string>

namespace flowctl {

// Graphviz's dot program, run on a graph's DOT text.
class GraphvizDot {
 public:
  // Draws DOT `text` into the file `out` as `format` ("svg", "png").
  // Throws ToolError when dot is missing or fails.
  static void render(const std::string& text, const std::string& format, const std::string& out);
};

}  // namespace flowctl

#endif
