#ifndef TAVRIN_MIDDLEWARE_LOCALINPORTS_H
#define TAVRIN_MIDDLEWARE_LOCALINPORTS_H

#include "middleware/base/InternalHeader.h"

#include <mutex>
#include <vector>

#include <omniORB4/CORBA.h>

namespace RTC {

class PortBase;

// The objects through which peers push into this process's input ports,
// with the port each one feeds. A push connection given only a bare
// reference can then tell when that reference leads back into this
// process, and into which port.
//
// Threads: any; one mutex, never held across a remote call (a local
// object's equivalence is decided without one).
class LocalInPorts {
 public:
  static void add(CORBA::Object_ptr provider, PortBase* port);
  static void remove(PortBase* port);
  // The port fed by `provider` when it is one of this process's, else null.
  // The port stays alive while its connections run, which is while a
  // caller can use the answer.
  static PortBase* find(CORBA::Object_ptr provider);

 private:
  struct Entry {
    CORBA::Object_var provider;
    PortBase* port;
  };
  static std::mutex& mutex();
  static std::vector<Entry>& entries();
};

}  // namespace RTC

#endif
