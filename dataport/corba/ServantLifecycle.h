#ifndef TAVRIN_DATAPORT_SERVANTLIFECYCLE_H
#define TAVRIN_DATAPORT_SERVANTLIFECYCLE_H

#include "middleware/base/InternalHeader.h"

#include <chrono>

#include <omniORB4/CORBA.h>

#include "dataport/corba/ServantCallGate.h"
#include "middleware/base/ServantRelease.h"

namespace RTC {

// The end of a CORBA provider's servant, the same for every provider: the
// gate its peers' calls pass, the servant's withdrawal from its POA, and
// the bounded wait for the calls still in flight. The provider owns one
// and hands it the servant and the reference it was activated with.
//
// Threads: as ServantCallGate: gate() scopes on the ORB threads that run
// the calls; deactivate() from any thread, any number of times; drain() on
// the owner's.
class ServantLifecycle {
 public:
  // Open from activation until deactivate().
  ServantCallGate& gate() { return m_gate; }

  // Later calls fail at the peer with OBJECT_NOT_EXIST; calls already under
  // way run to their end. A POA or ORB already gone took the object with it.
  void deactivate(PortableServer::ServantBase* servant, CORBA::Object_ptr ref) {
    if (!m_gate.close()) return;
    // Once only: the destructor comes here again, possibly on a POA thread
    // that is letting go of the object, where the POA must not be entered.
    deactivateServant(servant, ref);
  }

  // Waits for the admitted calls to return and the POA to let go of the
  // deactivated servant.
  void drain(PortableServer::ServantBase* servant) { m_gate.drain(servant, kDrainLimit); }

 private:
  // Calls normally end within milliseconds; the bound only keeps a call
  // blocked for good (a buffer read or write waiting without a time-out)
  // from holding up the owner's shut-down. Such a call may then still reach
  // the buffer.
  static constexpr std::chrono::seconds kDrainLimit{5};

  ServantCallGate m_gate;
};

}  // namespace RTC

#endif
