#ifndef TAVRIN_TOOLS_FLOWCTL_SHOWCOMMAND_H
#define TAVRIN_TOOLS_FLOWCTL_SHOWCOMMAND_H

#include <string>

#include <nlohmann/json.hpp>

#include "tools/flowctl/client/PortHandle.h"
#include "tools/flowctl/client/Session.h"

namespace flowctl {

// `flowctl show ADDR[:PORT] [--format text|json]`: a component's profile,
// state and ports, or one port's profile, each port with its properties and
// connections: each connection's peers by component, port, host and
// process, its state and health counters. With --ior, object references
// print as "IOR:" strings, the component's and each port's own among them,
// so that any of them can serve as an address where no naming service is
// at hand.
class ShowCommand {
 public:
  struct Options {
    std::string address;
    std::string format = "text";  // "text" or "json"
    bool ior = false;             // print object references as IOR: strings
  };

  explicit ShowCommand(const Options& options) : m_options(options) {}

  int run(Session& session);

 private:
  nlohmann::ordered_json portTree(Session& session, const PortHandle& port);
  nlohmann::ordered_json componentTree(Session& session, RTC::RTObject_ptr component,
                                       const std::string& label);
  // "peer gone, last served N s ago", from the connection's health.
  static std::string goneLine(const SDOPackage::NVList& properties);

  Options m_options;
};

}  // namespace flowctl

#endif
