/*
 * Withdraws a servant from its POA, then polls its reference count, so that an owner can
 * deactivate first, wait second and delete last.
 */
#include "middleware/ServantRelease.h"

#include <thread>

namespace RTC {

void deactivateServant(PortableServer::ServantBase* servant, CORBA::Object_ptr ref) {
  if (CORBA::is_nil(ref)) return;
  try {
    PortableServer::POA_var poa = servant->_default_POA();
    PortableServer::ObjectId_var id = poa->reference_to_id(ref);
    poa->deactivate_object(id);
  } catch (const CORBA::Exception&) {
    // Not active (any more), or the ORB is gone: nothing to withdraw.
  }
}

bool waitServantDrained(PortableServer::ServantBase* servant, std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  // The count is tested before the deadline, so a limit of zero still succeeds for a drained
  // servant.
  while (servant->_refcount_value() > 1) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

}  // namespace RTC
