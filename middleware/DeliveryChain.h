#ifndef TAVRIN_MIDDLEWARE_DELIVERYCHAIN_H
#define TAVRIN_MIDDLEWARE_DELIVERYCHAIN_H

#include "middleware/InternalHeader.h"

namespace RTC {

class DeliveryChain;

namespace deliverychain_detail {
// The innermost link of this thread; see WriteBatch's t_innermost for why
// it is reached without a call.
extern __thread const DeliveryChain* t_innermost __attribute__((tls_model("initial-exec")));
}  // namespace deliverychain_detail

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
  static bool contains(const void* connection) {
    for (const DeliveryChain* link = deliverychain_detail::t_innermost; link != nullptr;
         link = link->m_outer)
      if (link->m_connection == connection) return true;
    return false;
  }

 private:
  const void* m_connection;
  const DeliveryChain* m_outer;
};

}  // namespace RTC

#endif
