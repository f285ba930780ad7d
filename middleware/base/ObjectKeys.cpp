#include "middleware/base/ObjectKeys.h"

#include <mutex>
#include <stdexcept>

#include <openssl/rand.h>

namespace RTC {

namespace {
std::mutex g_mutex;
// Nil until useRandomIds(). Held for the life of the process and never
// released: a release at exit, after the ORB has gone, would reach into it.
PortableServer::POA_ptr g_poa = PortableServer::POA::_nil();

PortableServer::POA_ptr randomPoa() {
  std::lock_guard<std::mutex> lock(g_mutex);
  return PortableServer::POA::_duplicate(g_poa);
}
}  // namespace

void ObjectKeys::useRandomIds(PortableServer::POA_ptr root) {
  std::lock_guard<std::mutex> lock(g_mutex);
  if (!CORBA::is_nil(g_poa)) return;
  CORBA::PolicyList policies;
  policies.length(3);
  policies[0] = root->create_id_assignment_policy(PortableServer::USER_ID);
  policies[1] = root->create_implicit_activation_policy(PortableServer::NO_IMPLICIT_ACTIVATION);
  policies[2] = root->create_id_uniqueness_policy(PortableServer::UNIQUE_ID);
  PortableServer::POAManager_var manager = root->the_POAManager();
  try {
    g_poa = root->create_POA("tavrin", manager, policies);  // the one reference, kept
  } catch (const CORBA::UserException&) {
    // A POA of that name already, or policies the ORB does not take.
    for (CORBA::ULong i = 0; i < policies.length(); ++i) policies[i]->destroy();
    throw CORBA::OBJ_ADAPTER(0, CORBA::COMPLETED_NO);
  }
  for (CORBA::ULong i = 0; i < policies.length(); ++i) policies[i]->destroy();
}

bool ObjectKeys::randomIds() {
  std::lock_guard<std::mutex> lock(g_mutex);
  return !CORBA::is_nil(g_poa);
}

CORBA::Object_ptr ObjectKeys::activate(PortableServer::ServantBase* servant) {
  PortableServer::POA_var poa = randomPoa();
  if (CORBA::is_nil(poa)) return CORBA::Object::_nil();
  PortableServer::ObjectId id(kIdBytes);
  id.length(kIdBytes);
  if (RAND_bytes(id.get_buffer(), kIdBytes) != 1)
    throw std::runtime_error("no random numbers for an object key");
  poa->activate_object_with_id(id, servant);
  return poa->id_to_reference(id);
}

bool ObjectKeys::deactivate(PortableServer::ServantBase* servant, CORBA::Object_ptr reference) {
  if (CORBA::is_nil(reference)) return false;
  PortableServer::POA_var random = randomPoa();
  PortableServer::POA_var own = servant->_default_POA();
  for (PortableServer::POA_ptr poa : {random.in(), own.in()}) {
    if (CORBA::is_nil(poa)) continue;
    try {
      PortableServer::ObjectId_var id = poa->reference_to_id(reference);
      poa->deactivate_object(id);
      return true;
    } catch (const PortableServer::POA::WrongAdapter&) {
      // Another POA's reference: try the next.
    }
  }
  return false;
}

}  // namespace RTC
