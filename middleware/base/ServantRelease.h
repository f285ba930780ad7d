#ifndef TAVRIN_MIDDLEWARE_SERVANTRELEASE_H
#define TAVRIN_MIDDLEWARE_SERVANTRELEASE_H

#include "middleware/base/InternalHeader.h"

#include <chrono>

#include <omniORB4/CORBA.h>

namespace RTC {

// Takes a servant out of its POA; later requests fail at the caller with
// OBJECT_NOT_EXIST. Requests already running go on. Safe to call twice and
// after the ORB has gone. `ref` is the reference the servant was activated
// with; going through it rather than the servant keeps the POA's implicit
// activation from bringing an inactive servant back to life.
void deactivateServant(PortableServer::ServantBase* servant, CORBA::Object_ptr ref);

// Waits until the POA has let go of a deactivated servant, which it does
// once the last request in flight has returned, so that only the caller's
// own reference is left. Returns false when that takes longer than
// `limit`.
bool waitServantDrained(PortableServer::ServantBase* servant,
                        std::chrono::milliseconds limit = std::chrono::seconds(10));

}  // namespace RTC

#endif
