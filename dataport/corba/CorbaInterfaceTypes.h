#ifndef TAVRIN_DATAPORT_CORBAINTERFACETYPES_H
#define TAVRIN_DATAPORT_CORBAINTERFACETYPES_H

#include "middleware/base/InternalHeader.h"

#include <string>

namespace RTC {

// The names of the CORBA transport's interface types and of the references
// its ports publish into a connection. Loading the port library registers
// both types with InterfaceTypes, "CORBA_Any" first (the default type).
class CorbaInterfaceTypes {
 public:
  static constexpr const char* kAny = "CORBA_Any";
  static constexpr const char* kAnyBatch = "CORBA_Any_Batch";
  static constexpr const char* kInPortRef = "dataport.corba_any.inport_ref";
  static constexpr const char* kOutPortRef = "dataport.corba_any.outport_ref";
  static constexpr const char* kBatchInPortRef = "dataport.corba_any_batch.inport_ref";

  // By name, case aside, as InterfaceTypes compares.
  static bool isOwn(const std::string& type);
  static bool isBatch(const std::string& type);
};

}  // namespace RTC

#endif
