#ifndef TAVRIN_DATAPORT_SHMINTERFACETYPES_H
#define TAVRIN_DATAPORT_SHMINTERFACETYPES_H

#include "middleware/base/InternalHeader.h"

#include <string>

namespace RTC {

// The name of the shared-memory transport's interface type, the reference
// its in-ports publish into a connection and the entry its ports add to
// their profiles. Loading the port library registers "SHM" with
// InterfaceTypes: pushed, Flush only, queued (the ring is the queue).
class ShmInterfaceTypes {
 public:
  static constexpr const char* kShm = "SHM";
  // "NAME@HOST": the segment the in-port made for the connection and the
  // host it lies on (see ShmHost).
  static constexpr const char* kSegmentRef = "dataport.shm.segment_ref";
  // In a port's profile: the host its process runs on, so that a tool can
  // tell whether two ports can share memory.
  static constexpr const char* kHostKey = "dataport.shm.host";

  // By name, case aside, as InterfaceTypes compares.
  static bool isOwn(const std::string& type);
};

}  // namespace RTC

#endif
