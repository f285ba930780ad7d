#ifndef TAVRIN_TOOLS_FLOWCTL_LISTCOMMAND_H
#define TAVRIN_TOOLS_FLOWCTL_LISTCOMMAND_H

#include <string>

#include "tools/flowctl/client/Session.h"

namespace flowctl {

// `flowctl list [PATH] [--long] [--format text|json]`: the naming tree below
// PATH, one address per line (contexts end in '/', ports are "ADDR:PORT"),
// each line an address the other commands accept. A binding whose object
// does not answer is still listed, and named on standard error. --prune
// first unbinds the names whose object is certainly gone (the server has
// no such object, or nothing listens any more at its loopback address:
// see ObjectLiveness), one line each on standard error; a name whose
// object merely does not answer is kept.
class ListCommand {
 public:
  struct Options {
    std::string path;            // "" for the root
    bool longFormat = false;     // add kind, state and type columns
    std::string format = "text"; // "text" or "json"
    bool prune = false;          // unbind names whose object is gone
  };

  explicit ListCommand(const Options& options) : m_options(options) {}

  int run(Session& session);

 private:
  Options m_options;
};

}  // namespace flowctl

#endif
