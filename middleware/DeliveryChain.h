#ifndef TAVRIN_MIDDLEWARE_DELIVERYCHAIN_H
#define TAVRIN_MIDDLEWARE_DELIVERYCHAIN_H

#include "middleware/InternalHeader.h"

namespace RTC {

// The connections delivering on this thread, innermost last. A delivery
// that reaches a peer in this process runs that peer's writes on the same
// thread; when they come back to a connection already in the chain the
// samples are going round a loop, and sending again would recurse without
// end.
//
// Threads: each thread has its own chain; a link lives on the stack of the
// delivery it marks.
class DeliveryChain {
 public:
  explicit DeliveryChain(const void* connection);
  ~DeliveryChain();

  DeliveryChain(const DeliveryChain&) = delete;
  DeliveryChain& operator=(const DeliveryChain&) = delete;

  // True when `connection` is delivering on this thread already.
  static bool contains(const void* connection);

 private:
  const void* m_connection;
  const DeliveryChain* m_outer;
};

}  // namespace RTC

#endif
