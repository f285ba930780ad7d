#ifndef TAVRIN_DATAPORT_CORBACONSUMERBASE_H
#define TAVRIN_DATAPORT_CORBACONSUMERBASE_H

#include "middleware/base/InternalHeader.h"

#include <omniORB4/CORBA.h>

namespace RTC {

// Holds the CORBA object of a peer's port as an untyped reference. The
// holder owns what it keeps: a reference handed in is duplicated, never
// adopted, a replaced one is released, and an empty holder carries the ORB's
// nil object rather than a null pointer, so every path can release or test
// it without a check of its own.
//
// Threads: no lock. The consumers built on it bind, rebind and release only
// around their transfers, never during one (the connection machinery keeps
// the two apart), so a holder is used by one thread at a time.
class CorbaConsumerBase {
 public:
  CorbaConsumerBase() : m_object(CORBA::Object::_nil()) {}

  // A copy starts without an untyped reference: copies exist to carry on
  // transferring through the typed form (see CorbaConsumer), while the
  // untyped form identifies the binding that the original answers for.
  CorbaConsumerBase(const CorbaConsumerBase&) : m_object(CORBA::Object::_nil()) {}
  CorbaConsumerBase& operator=(const CorbaConsumerBase&) = delete;

  virtual ~CorbaConsumerBase() = default;

  // Holds a duplicate of `obj` in place of what was held. A nil `obj` is
  // refused with false and changes nothing.
  virtual bool setObject(CORBA::Object_ptr obj) {
    if (CORBA::is_nil(obj)) return false;
    // Duplicated before the old one goes, so handing in the held object is
    // safe.
    m_object = CORBA::Object::_duplicate(obj);
    return true;
  }

  // The held reference itself, still owned by the holder: valid until the
  // next setObject or releaseObject. Nil when nothing is held.
  virtual CORBA::Object_ptr getObject() { return m_object.in(); }

  virtual void releaseObject() { m_object = CORBA::Object::_nil(); }

 protected:
  CORBA::Object_var m_object;
};

}  // namespace RTC

#endif
