#ifndef TAVRIN_DATAPORT_ONWRITETRANSFORM_H
#define TAVRIN_DATAPORT_ONWRITETRANSFORM_H

#include "middleware/base/InternalHeader.h"

namespace RTC {

// Gives the sample a port stores in place of the one handed to write().
// Runs on the writer's thread with no port lock held, and on several writer
// threads at once when several threads write. The default stores the sample
// unchanged.
template <class T>
class OnWriteTransform {
 public:
  virtual ~OnWriteTransform() = default;
  virtual T operator()(const T& value) { return value; }
};

}  // namespace RTC

#endif
