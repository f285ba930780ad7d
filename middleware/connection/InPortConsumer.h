#ifndef TAVRIN_MIDDLEWARE_INPORTCONSUMER_H
#define TAVRIN_MIDDLEWARE_INPORTCONSUMER_H

#include "middleware/base/InternalHeader.h"

#include <SDOPackage.hh>

#include "middleware/connection/PushResult.h"

namespace RTC {

// Sending end of a push connection: takes samples from a local output port
// and delivers them to a peer's input port. The connection machinery binds
// it with subscribeInterface() before any push() and calls
// unsubscribeInterface() only after the last push() has returned.
class InPortConsumer {
 public:
  virtual ~InPortConsumer() = default;
  virtual void push() = 0;
  // push() that says how it went; the publishers use it to notice a peer
  // that stopped answering. The base just pushes.
  virtual PushResult tryPush() {
    push();
    return PushResult::sent();
  }
  virtual InPortConsumer* clone() const = 0;
  virtual bool subscribeInterface(const SDOPackage::NVList& properties) = 0;
  virtual void unsubscribeInterface(const SDOPackage::NVList& properties) = 0;
};

}  // namespace RTC

#endif
