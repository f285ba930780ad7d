#ifndef TAVRIN_TOOLS_FLOWCTL_GRAPHCOMMAND_H
#define TAVRIN_TOOLS_FLOWCTL_GRAPHCOMMAND_H

#include <string>

#include "tools/flowctl/client/Session.h"

namespace flowctl {

// `flowctl graph [-o FILE.svg|FILE.png|FILE.dot]`: the live graph, every
// component bound in the naming service a node with its ports, every
// connection an edge from out-port to in-port labelled with its interface
// type, subscription, rate and state. DOT on standard output; an .svg or
// .png file is drawn by Graphviz's dot, run directly (no shell).
class GraphCommand {
 public:
  struct Options {
    std::string output;  // "" standard output
  };

  explicit GraphCommand(const Options& options) : m_options(options) {}

  int run(Session& session);

  // The DOT text of the graph the naming service's components make.
  static std::string dot(Session& session);

 private:
  Options m_options;
};

}  // namespace flowctl

#endif
