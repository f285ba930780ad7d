#include "middleware/DeliveryChain.h"

namespace RTC {

namespace {
thread_local const DeliveryChain* t_innermost = nullptr;
}  // namespace

DeliveryChain::DeliveryChain(const void* connection)
    : m_connection(connection), m_outer(t_innermost) {
  t_innermost = this;
}

DeliveryChain::~DeliveryChain() { t_innermost = m_outer; }

bool DeliveryChain::contains(const void* connection) {
  for (const DeliveryChain* link = t_innermost; link != nullptr; link = link->m_outer)
    if (link->m_connection == connection) return true;
  return false;
}

}  // namespace RTC
