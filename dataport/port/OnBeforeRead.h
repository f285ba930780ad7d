#ifndef TAVRIN_DATAPORT_ONBEFOREREAD_H
#define TAVRIN_DATAPORT_ONBEFOREREAD_H

#include "middleware/base/InternalHeader.h"

namespace RTC {

// Told at the start of every read() of an output port, before it waits or
// takes anything. Runs on the reader's thread with no port lock held, and on
// several reader threads at once when several threads read.
template <class T>
class OnBeforeRead {
 public:
  virtual ~OnBeforeRead() = default;
  virtual void operator()() {}
};

}  // namespace RTC

#endif
