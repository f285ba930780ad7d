#ifndef TAVRIN_MIDDLEWARE_DELIVERYCHAIN_H
#define TAVRIN_MIDDLEWARE_DELIVERYCHAIN_H

#include "middleware/base/InternalHeader.h"

#include <atomic>
#include <string>

namespace RTC {

class ConnectionHealth;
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

  // The guard at the top of a push connection's update(): true when
  // `connection` is delivering on this thread already, so that this sample
  // came round a loop and must not be sent again. It is then counted as
  // dropped by the loop in `health`, and the first time for the connection
  // (`warned` still false) a warning names `connectorId`.
  static bool cameRound(const void* connection, ConnectionHealth& health,
                        std::atomic<bool>& warned, const std::string& connectorId) {
    // A thread inside no delivery (a component writing on its own thread)
    // cannot have come round: no call then.
    if (deliverychain_detail::t_innermost == nullptr) return false;
    return cameRoundInChain(connection, health, warned, connectorId);
  }

 private:
  static bool cameRoundInChain(const void* connection, ConnectionHealth& health,
                               std::atomic<bool>& warned, const std::string& connectorId);

  const void* m_connection;
  const DeliveryChain* m_outer;
};

}  // namespace RTC

#endif
