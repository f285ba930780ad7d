#ifndef TAVRIN_TOOLS_FLOWCTL_DISCONNECTCOMMAND_H
#define TAVRIN_TOOLS_FLOWCTL_DISCONNECTCOMMAND_H

#include <string>

#include "tools/flowctl/client/Session.h"

namespace flowctl {

// `flowctl disconnect ADDR:PORT ID|PEER|--all`: ends one connection of a
// port, every connection it has with the port PEER (ADDR:PORT), or all of
// them. Prints nothing on success.
class DisconnectCommand {
 public:
  struct Options {
    std::string address;
    std::string id;
    bool all = false;
  };

  explicit DisconnectCommand(const Options& options) : m_options(options) {}

  int run(Session& session);

 private:
  int byPeer(Session& session, const PortHandle& port);

  Options m_options;
};

}  // namespace flowctl

#endif
