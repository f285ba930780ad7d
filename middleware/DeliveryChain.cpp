/*
 * Links each delivery's stack object into its thread's list and unlinks it on destruction, so
 * links must end in reverse order of creation.
 */
#include "middleware/DeliveryChain.h"

namespace RTC {

namespace deliverychain_detail {
__thread const DeliveryChain* t_innermost = nullptr;
}  // namespace deliverychain_detail

using deliverychain_detail::t_innermost;

DeliveryChain::DeliveryChain(const void* connection)
    : m_connection(connection), m_outer(t_innermost) {
  t_innermost = this;
}

DeliveryChain::~DeliveryChain() { t_innermost = m_outer; }

}  // namespace RTC
