#ifndef TAVRIN_TOOLS_FLOWCTL_LISTCOMMAND_H
#define TAVRIN_TOOLS_FLOWCTL_LISTCOMMAND_H

#include <string>

#include "tools/flowctl/Session.h"

namespace flowctl {

// `flowctl list [PATH] [--long] [--format text|json]`: the naming tree below
// PATH, one address per line (contexts end in '/', ports are "ADDR:PORT"),
// each line an address the other commands accept. A binding whose object
// does not answer is still listed, and named on standard error.
class ListCommand {
 public:
  struct Options {
    std::string path;            // "" for the root
    bool longFormat = false;     // add kind, state and type columns
    std::string format = "text"; // "text" or "json"
  };

  explicit ListCommand(const Options& options) : m_options(options) {}

  int run(Session& session);

 private:
  Options m_options;
};

}  // namespace flowctl

#endif
