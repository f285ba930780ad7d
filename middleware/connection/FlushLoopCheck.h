#ifndef TAVRIN_MIDDLEWARE_FLUSHLOOPCHECK_H
#define TAVRIN_MIDDLEWARE_FLUSHLOOPCHECK_H

#include "middleware/base/InternalHeader.h"

#include <string>

#include <RTC.hh>

namespace RTC {

// Tells whether a new push connection would close a loop of connections
// that all deliver inside the write ("Flush", which batch connections are
// too): each hop would then call the next one from within its own call,
// until stacks or thread pools run out. A loop with a "New" or "Periodic"
// hop does not recurse and is allowed.
//
// The walk follows the connections it can see: from the components that
// the new connection feeds, along their out-ports' Flush connections (to
// ports named in the profiles, or to bare references into this process's
// own in-ports), looking for the component that feeds the new connection.
// Every component is taken to pass what comes in on to its out-ports,
// unless its profile carries kPassesThrough "false" (a bridge, whose
// in-ports lead out of the system and whose out-ports come from outside):
// no loop goes through such a one. Components that do not answer are
// passed over; the walk is bounded.
//
// Threads: any; it makes remote calls and holds no lock.
class FlushLoopCheck {
 public:
  static constexpr const char* kPassesThrough = "dataflow.passes_through";

  // True when `connection` (a push connection's profile, ports and
  // properties as given to connect) would close such a loop; `path` then
  // names the components on it.
  static bool closesLoop(const ConnectorProfile& connection, std::string& path);
};

}  // namespace RTC

#endif
