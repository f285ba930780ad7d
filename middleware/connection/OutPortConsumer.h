#ifndef TAVRIN_MIDDLEWARE_OUTPORTCONSUMER_H
#define TAVRIN_MIDDLEWARE_OUTPORTCONSUMER_H

#include "middleware/base/InternalHeader.h"

#include <SDOPackage.hh>

namespace RTC {

// Receiving end of a pull connection: fetches samples from a peer's output
// port and writes them into a local input port. Bound and unbound by the
// connection machinery around the pulls, never during one.
class OutPortConsumer {
 public:
  virtual ~OutPortConsumer() = default;
  virtual void pull() = 0;
  virtual bool subscribeInterface(const SDOPackage::NVList& properties) = 0;
  virtual void unsubscribeInterface(const SDOPackage::NVList& properties) = 0;
};

}  // namespace RTC

#endif
