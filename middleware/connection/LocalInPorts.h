#ifndef TAVRIN_MIDDLEWARE_LOCALINPORTS_H
#define TAVRIN_MIDDLEWARE_LOCALINPORTS_H

#include "middleware/base/InternalHeader.h"

#include <functional>
#include <mutex>
#include <vector>

#include <SDOPackage.hh>

namespace RTC {

class PortBase;

// This process's input ports, each with a test, given by the transport that
// serves it, of whether a connection's properties lead to it (a reference
// of one of its providers, a segment of its own). A push connection given
// only a bare reference can then tell when that reference leads back into
// this process, and into which port.
//
// Threads: any; one mutex, held while the tests run: a test decides
// without a remote call (a local object's equivalence is decided locally).
class LocalInPorts {
 public:
  using LeadsHere = std::function<bool(const SDOPackage::NVList& properties)>;

  static void add(PortBase* port, LeadsHere test);
  static void remove(PortBase* port);
  // The port that `properties` lead to when it is one of this process's,
  // else null. The port stays alive while its connections run, which is
  // while a caller can use the answer.
  static PortBase* find(const SDOPackage::NVList& properties);

 private:
  struct Entry {
    PortBase* port;
    LeadsHere test;
  };
  static std::mutex& mutex();
  static std::vector<Entry>& entries();
};

}  // namespace RTC

#endif
