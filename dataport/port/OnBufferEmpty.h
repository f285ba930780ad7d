#ifndef TAVRIN_DATAPORT_ONBUFFEREMPTY_H
#define TAVRIN_DATAPORT_ONBUFFEREMPTY_H

#include "middleware/base/InternalHeader.h"

namespace RTC {

// Supplies the sample an output port's read() delivers when there is no
// fresh sample after the optional wait (read() still reports false). Runs on
// the reader's thread with no port lock held. The default gives a
// value-initialised sample.
template <class T>
class OnBufferEmpty {
 public:
  virtual ~OnBufferEmpty() = default;
  virtual T operator()() { return T(); }
};

}  // namespace RTC

#endif
