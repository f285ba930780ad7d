/*
 * Keeps a per-thread linked list of the deliveries under way, so that a sample coming back to a
 * connection already in the list is dropped and counted.
 */
#include "middleware/connection/DeliveryChain.h"

#include "middleware/connection/ConnectionHealth.h"
#include "middleware/base/Logger.h"

namespace RTC {

namespace deliverychain_detail {
__thread const DeliveryChain* t_innermost = nullptr;
}  // namespace deliverychain_detail

using deliverychain_detail::t_innermost;

DeliveryChain::DeliveryChain(const void* connection)
    : m_connection(connection), m_outer(t_innermost) {
  t_innermost = this;
}

// Chains must end in the reverse order of their making, on the same thread.
DeliveryChain::~DeliveryChain() { t_innermost = m_outer; }

bool DeliveryChain::cameRoundInChain(const void* connection, ConnectionHealth& health,
                                     std::atomic<bool>& warned,
                                     const std::string& connectorId) {
  if (!contains(connection)) return false;
  health.dropped(ConnectionHealth::Drop::Loop, 1);
  // exchange() lets only the first caller log, even when several threads arrive together.
  if (!warned.exchange(true))
    Logger::warning("connection \"" + connectorId +
                    "\" loops back into its own port; samples that come round again are "
                    "dropped");
  return true;
}

}  // namespace RTC
