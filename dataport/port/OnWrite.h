#ifndef TAVRIN_DATAPORT_ONWRITE_H
#define TAVRIN_DATAPORT_ONWRITE_H

#include "middleware/base/InternalHeader.h"

namespace RTC {

// Sees every sample handed to a port's write(), before the port waits or
// stores anything. Runs on the writer's thread with no port lock held, and
// on several writer threads at once when several threads write.
template <class T>
class OnWrite {
 public:
  virtual ~OnWrite() = default;
  virtual void operator()(const T& value) = 0;
};

}  // namespace RTC

#endif
