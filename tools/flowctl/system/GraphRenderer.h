#ifndef TAVRIN_TOOLS_FLOWCTL_GRAPHRENDERER_H
#define TAVRIN_TOOLS_FLOWCTL_GRAPHRENDERER_H

#include <string>

namespace flowctl {

// The system's graph as SVG for the page: the DOT text `flowctl graph`
// writes, drawn by Graphviz (as `graph -o FILE.svg` draws it). The last
// drawing is kept, so an unchanged graph costs no run of dot.
//
// Threads: one user at a time.
class GraphRenderer {
 public:
  // The SVG of `dot`; when dot is missing or fails, a small SVG that says
  // so (the rest of the page works without the drawing).
  const std::string& svg(const std::string& dot);

 private:
  std::string draw(const std::string& dot) const;

  std::string m_dot;
  std::string m_svg;
};

}  // namespace flowctl

#endif
