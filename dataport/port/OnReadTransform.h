#ifndef TAVRIN_DATAPORT_ONREADTRANSFORM_H
#define TAVRIN_DATAPORT_ONREADTRANSFORM_H

#include "middleware/base/InternalHeader.h"

namespace RTC {

// Gives the sample an output port delivers in place of the one it took from
// its buffer. Runs on the reader's thread with no port lock held, after the
// buffered sample has been marked taken. The default delivers it unchanged.
template <class T>
class OnReadTransform {
 public:
  virtual ~OnReadTransform() = default;
  virtual T operator()(const T& value) { return value; }
};

}  // namespace RTC

#endif
