#include "middleware/base/ServantRelease.h"

#include <thread>

#include "middleware/base/ObjectKeys.h"

namespace RTC {

void deactivateServant(PortableServer::ServantBase* servant, CORBA::Object_ptr ref) {
  if (CORBA::is_nil(ref)) return;
  try {
    ObjectKeys::deactivate(servant, ref);
  } catch (const CORBA::Exception&) {
    // Not active (any more), or the ORB is gone: nothing to withdraw.
  }
}

bool waitServantDrained(PortableServer::ServantBase* servant, std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (servant->_refcount_value() > 1) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

}  // namespace RTC
