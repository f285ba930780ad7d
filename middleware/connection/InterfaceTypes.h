#ifndef TAVRIN_MIDDLEWARE_INTERFACETYPES_H
#define TAVRIN_MIDDLEWARE_INTERFACETYPES_H

#include "middleware/base/InternalHeader.h"

#include <optional>
#include <string>
#include <vector>

namespace RTC {

// What one interface type ("dataport.interface_type") of a transport can
// carry.
struct InterfaceType {
  std::string name;
  bool push = true;
  bool pull = true;
  // Delivers every sample as it is written, so its push connections are
  // "Flush" only.
  bool flushOnly = false;
  // Carries several samples per call (the runtime then gives a push
  // connection a queue of its own).
  bool batched = false;
};

// The interface types the transports of this process serve. A transport
// registers its types when it is loaded; connections are checked against
// them, and the first type registered is the default of a connection that
// names none.
//
// Threads: any; registration normally happens while libraries load.
class InterfaceTypes {
 public:
  static void add(const InterfaceType& type);
  // The type of that name, case aside.
  static std::optional<InterfaceType> find(const std::string& name);
  static std::vector<std::string> names();
  // The first type registered, "" when there is none.
  static std::string defaultName();
};

}  // namespace RTC

#endif
