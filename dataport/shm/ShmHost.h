#ifndef TAVRIN_DATAPORT_SHMHOST_H
#define TAVRIN_DATAPORT_SHMHOST_H

#include "middleware/base/InternalHeader.h"

#include <string>

namespace RTC {

// Where a process can share memory: "BOOT_ID:UID", the kernel's boot id
// (the same for every process of one running system, new at every boot)
// and the effective user. Two processes with the same text can open each
// other's segments (mode 0600, so the user must match); a tool compares
// two ports' texts before it asks for "SHM".
class ShmHost {
 public:
  // This process's, read once.
  static const std::string& self();
};

}  // namespace RTC

#endif
