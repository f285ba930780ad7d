#ifndef TAVRIN_TOOLS_FLOWCTL_SHOWCOMMAND_H
#define TAVRIN_TOOLS_FLOWCTL_SHOWCOMMAND_H

#include <string>

#include <nlohmann/json.hpp>

#include "tools/flowctl/PortHandle.h"
#include "tools/flowctl/Session.h"

namespace flowctl {

// `flowctl show ADDR[:PORT] [--format text|json]`: a component's profile,
// state and ports, or one port's profile, each port with its properties and
// connections. Object references print as "IOR:" strings, the component's
// and each port's own among them, so that any of them can serve as an
// address where no naming service is at hand.
class ShowCommand {
 public:
  struct Options {
    std::string address;
    std::string format = "text";  // "text" or "json"
  };

  explicit ShowCommand(const Options& options) : m_options(options) {}

  int run(Session& session);

 private:
  nlohmann::ordered_json portTree(Session& session, const PortHandle& port);
  nlohmann::ordered_json componentTree(Session& session, RTC::RTObject_ptr component,
                                       const std::string& label);
  // "instance.port" for a port taking part in a connection.
  std::string peerName(Session& session, RTC::PortService_ptr port);

  Options m_options;
};

}  // namespace flowctl

#endif
