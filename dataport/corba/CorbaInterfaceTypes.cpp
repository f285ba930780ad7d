#include "dataport/corba/CorbaInterfaceTypes.h"

#include <strings.h>

#include "middleware/connection/InterfaceTypes.h"

namespace RTC {

namespace {

// One sample a call, pushed or pulled (the default), and batches of every
// sample, pushed as written.
[[maybe_unused]] const bool kRegistered = [] {
  InterfaceTypes::add({CorbaInterfaceTypes::kAny, true, true, false, false});
  InterfaceTypes::add({CorbaInterfaceTypes::kAnyBatch, true, false, true, true});
  return true;
}();

}  // namespace

bool CorbaInterfaceTypes::isOwn(const std::string& type) {
  return strcasecmp(type.c_str(), kAny) == 0 || isBatch(type);
}

bool CorbaInterfaceTypes::isBatch(const std::string& type) {
  return strcasecmp(type.c_str(), kAnyBatch) == 0;
}

}  // namespace RTC
