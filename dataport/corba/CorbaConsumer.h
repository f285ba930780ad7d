#ifndef TAVRIN_DATAPORT_CORBACONSUMER_H
#define TAVRIN_DATAPORT_CORBACONSUMER_H

#include "middleware/base/InternalHeader.h"

#include <omniORB4/CORBA.h>

#include "dataport/corba/CorbaConsumerBase.h"

namespace RTC {

// Adds to the untyped holder the same object narrowed to the port's IDL
// interface (RTC::InPortAny or RTC::OutPortAny), through which the consumers
// invoke put or get. Both forms are owned by the holder and change together:
// after setObject either both name the new object (the typed one nil when the
// object is of another interface) or, when narrowing throws, both still name
// the old one.
//
// Threads: as CorbaConsumerBase, one thread at a time.
template <class ObjectType, class ObjectTypePtr = typename ObjectType::_ptr_type,
          class ObjectTypeVar = typename ObjectType::_var_type>
class CorbaConsumer : public CorbaConsumerBase {
 public:
  CorbaConsumer() : m_typedObject(ObjectType::_nil()) {}

  // The copy shares the typed reference (a duplicate of its own) and starts
  // with a nil untyped one: a cloned consumer reaches the same peer, while
  // getObject on it yields nil.
  CorbaConsumer(const CorbaConsumer& other)
      : CorbaConsumerBase(other), m_typedObject(ObjectType::_duplicate(other.m_typedObject.in())) {}
  CorbaConsumer& operator=(const CorbaConsumer&) = delete;

  ~CorbaConsumer() override = default;

  // Holds `obj` in both forms. Returns false for a nil `obj` (nothing
  // changes) and for an object of another interface (held untyped, typed
  // form nil). Narrowing may have to ask the remote object for its type; an
  // exception from that passes to the caller with the holder unchanged.
  bool setObject(CORBA::Object_ptr obj) override {
    if (CORBA::is_nil(obj)) return false;
    ObjectTypeVar narrowed = ObjectType::_narrow(obj);
    CorbaConsumerBase::setObject(obj);
    m_typedObject = narrowed._retn();
    return !CORBA::is_nil(m_typedObject.in());
  }

  void releaseObject() override {
    CorbaConsumerBase::releaseObject();
    m_typedObject = ObjectType::_nil();
  }

 protected:
  ObjectTypeVar m_typedObject;
};

}  // namespace RTC

#endif
