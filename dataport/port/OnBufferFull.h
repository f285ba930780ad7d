#ifndef TAVRIN_DATAPORT_ONBUFFERFULL_H
#define TAVRIN_DATAPORT_ONBUFFERFULL_H

#include "middleware/base/InternalHeader.h"

namespace RTC {

// Receives a sample that a port refuses because its buffer is still full
// after the optional wait. Runs on the writer's thread with no port lock
// held.
template <class T>
class OnBufferFull {
 public:
  virtual ~OnBufferFull() = default;
  virtual void operator()(const T& value) {}
};

}  // namespace RTC

#endif
