#ifndef TAVRIN_TOOLS_FLOWCTL_CONNECTCOMMAND_H
#define TAVRIN_TOOLS_FLOWCTL_CONNECTCOMMAND_H

#include <optional>
#include <string>
#include <vector>

#include "tools/flowctl/client/PortConnection.h"
#include "tools/flowctl/client/Session.h"

namespace flowctl {

// `flowctl connect ADDR:PORT [ADDR:PORT] ...`: makes one connection and
// prints its id. With two ports, the out-port is put first so that it
// pushes into (or is pulled by) the in-port, whichever order they are
// given in. With one port, the peer has no port object of its own:
//   --inport-ref IOR   an out-port pushes into a bare RTC::InPortAny
//   --outport-ref IOR  an in-port pulls from a bare RTC::OutPortAny
//   --bare             no peer at all; the IOR that the port's provider
//                      published into the connection is printed on the
//                      last line, the connection id on standard error
// A --property key under "dataport." must be one the runtime reads (a
// misspelling is refused with the closest known key). The interface type
// is "CORBA_Any" unless --property dataport.interface_type names another.
// A push connection with the Flush subscription takes "SHM" between two
// ports of one host and user that serve it (and "CORBA_Any_Batch" when
// that is refused), else "CORBA_Any_Batch" between two ports that both
// advertise it; the tool says which it took on standard error. A batch connection puts
// --inport-ref under "dataport.corba_any_batch.inport_ref", and --bare on
// an in-port prints the reference published there.
class ConnectCommand {
 public:
  struct Options {
    std::string first;
    std::string second;                 // "" with one port
    std::string flow;                   // "push" / "pull"; "" for the default
    std::string subscription;           // "flush" / "new" / "periodic"; push only
    std::optional<double> rate;         // Hz: push_rate (periodic) or pull_rate (pull)
    std::vector<std::string> properties;  // "key=value", added last, replacing
    std::string inportRef;
    std::string outportRef;
    bool bare = false;
    std::string name = "flowctl";       // the connector profile's name
  };

  explicit ConnectCommand(const Options& options) : m_options(options) {}

  int run(Session& session);

  // The interface type of a connection from `out` to `in` that names
  // none, the same for connect, apply and the dashboard: for a push
  // connection with the Flush subscription (either given in any case),
  // SHM between two ports that both serve it and whose profiles name one
  // host and user ("dataport.shm.host"; unless `shmOpens` is false, after
  // an SHM connection was refused), else CORBA_Any_Batch between two ports
  // that both serve it, CORBA_Any otherwise. `note` says why, for the
  // user; "" for a pull connection.
  static std::string defaultInterfaceType(const PortHandle& out, const PortHandle& in,
                                          const std::string& flow,
                                          const std::string& subscription, std::string& note,
                                          bool shmOpens = true);

  // True when `list`, a port's comma-separated "dataport.interface_type",
  // names `interfaceType`.
  static bool advertises(const std::string& list, const std::string& interfaceType);

 private:
  Options m_options;
};

}  // namespace flowctl

#endif
