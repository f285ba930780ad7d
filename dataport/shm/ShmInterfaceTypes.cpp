#include "dataport/shm/ShmInterfaceTypes.h"

#include <strings.h>

#include "middleware/connection/InterfaceTypes.h"

namespace RTC {

namespace {

// Every sample written, in order, through a ring in shared memory: pushed,
// as it is written (Flush), with a queue of its own (the ring).
[[maybe_unused]] const bool kRegistered = [] {
  InterfaceTypes::add({ShmInterfaceTypes::kShm, true, false, true, true});
  return true;
}();

}  // namespace

bool ShmInterfaceTypes::isOwn(const std::string& type) {
  return strcasecmp(type.c_str(), kShm) == 0;
}

}  // namespace RTC
