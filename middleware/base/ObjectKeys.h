#ifndef TAVRIN_MIDDLEWARE_OBJECTKEYS_H
#define TAVRIN_MIDDLEWARE_OBJECTKEYS_H

#include "middleware/base/InternalHeader.h"

#include <omniORB4/CORBA.h>

namespace RTC {

// The object keys of the runtime's servants (components, execution
// contexts, ports, the interfaces a connection publishes).
//
// As the ORB makes them (a servant's _this() in its default POA), keys are
// a counter: from one reference, every other servant of the process can be
// named by counting, a port's in-port interface included, which takes
// samples from any identity with the data permission. Under --security the
// runtime calls useRandomIds() once the ORB runs: from then on servants are
// activated in a POA of their own under object ids of 128 bits from
// OpenSSL's generator, so that a reference cannot be made from another one
// and a port's interface is reached only through a reference that was
// handed out. Without it, activation stays the ORB's own.
class ObjectKeys {
 public:
  // Creates the POA of random ids as a child of `root` (sharing its
  // manager). Throws a CORBA system exception when the POA cannot be made.
  static void useRandomIds(PortableServer::POA_ptr root);
  static bool randomIds();

  // With random ids: activates `servant` under a new one and returns its
  // reference (the caller owns it). Without: nil, and the caller keeps to
  // the servant's _this().
  static CORBA::Object_ptr activate(PortableServer::ServantBase* servant);

  // Takes a servant out of the POA that holds it, given the reference it
  // was activated with. False when no POA of ours holds `reference`.
  static bool deactivate(PortableServer::ServantBase* servant, CORBA::Object_ptr reference);

  // The size of a random id, in bytes.
  static constexpr int kIdBytes = 16;
};

}  // namespace RTC

#endif
