#ifndef TAVRIN_DATAPORT_OUTPORTCORBAPROVIDER_H
#define TAVRIN_DATAPORT_OUTPORTCORBAPROVIDER_H

#include "middleware/base/InternalHeader.h"

// The Any insertions of the sample types are global operators that
// argument-dependent lookup does not find: include them before the
// templates.
#include <BasicDataType.hh>
#include <DataPort.hh>

#include "dataport/buffer/BufferBase.h"
#include "dataport/port/CORBA_SeqUtil.h"
#include "dataport/port/NVUtil.h"
#include "dataport/corba/ServantCallGate.h"
#include "dataport/corba/ServantLifecycle.h"
#include "middleware/base/ObjectKeys.h"
#include "middleware/connection/OutPortProvider.h"

namespace RTC {

// The servant through which peers pull samples out of an output port: each
// get() reads one sample from the buffer, as a local read would, and returns
// it in a new Any. The entry a peer needs, "dataport.corba_any.outport_ref"
// with this object's reference, is built once into m_properties, which the
// inherited publishInterface() copies into connections.
//
// Lifetime: the constructor activates the servant in the root POA, which
// then shares ownership through the servant's reference count. Create it
// with new and end it with release(), never delete.
//
// Threads: get() runs on ORB request threads, any number at once, and relies
// on the buffer's own serialisation. publishInterface() may run on any
// thread alongside get(). deactivate() may be called from any thread, any
// number of times. release() is called once, by the owner, while the buffer
// is still alive; once it has returned no get() touches the buffer and the
// buffer may be destroyed.
template <class DataType>
class OutPortCorbaProvider : public OutPortProvider,
                             public virtual POA_RTC::OutPortAny,
                             public virtual PortableServer::RefCountServantBase {
 public:
  explicit OutPortCorbaProvider(BufferBase<DataType>& buffer)
      : m_buffer(buffer), m_objref(RTC::OutPortAny::_nil()) {
    {
      CORBA::Any sample;
      sample <<= DataType{};
      CORBA::TypeCode_var type = sample.type();
      setDataType(type->name());
    }
    setInterfaceType("CORBA_Any");
    setDataFlowType("Push, Pull");
    setSubscriptionType("Flush, New, Periodic");

    CORBA::Object_var random = RTC::ObjectKeys::activate(this);
    m_objref = CORBA::is_nil(random) ? _this() : RTC::OutPortAny::_narrow(random);
    try {
      CORBA_SeqUtil::push_back(m_properties,
                               NVUtil::newNV("dataport.corba_any.outport_ref", m_objref));
    } catch (...) {
      // No destructor runs for a constructor that throws, and the memory
      // goes with the exception: leave the POA first.
      deactivate();
      drain();
      throw;
    }
  }

  // Reached from release() through the reference count, with the object
  // already withdrawn. A derived class whose constructor throws gets here
  // with the object still active: it leaves the POA before its memory goes.
  ~OutPortCorbaProvider() override {
    deactivate();
    drain();
  }

  OutPortCorbaProvider(const OutPortCorbaProvider&) = delete;
  OutPortCorbaProvider& operator=(const OutPortCorbaProvider&) = delete;

  // The newest sample in a new Any that the ORB frees after the reply. With
  // nothing to read the buffer may leave the sample as it was: the peer
  // then gets the all-zero sample, never stale memory.
  CORBA::Any* get() override {
    const ServantCallGate::Scope call(m_life.gate());
    CORBA::Any_var result = new CORBA::Any;
    DataType sample{};
    m_buffer.read(sample);
    result.inout() <<= sample;
    return result._retn();
  }

  // Later calls fail at the peer with OBJECT_NOT_EXIST; calls already under
  // way run to their end.
  void deactivate() override { m_life.deactivate(this, m_objref.in()); }

  void release() override {
    deactivate();
    drain();
    // Frees the servant now when the POA has let go; otherwise (a call
    // still running past the wait) the POA frees it when that call ends.
    _remove_ref();
  }

 private:
  void drain() { m_life.drain(this); }

  BufferBase<DataType>& m_buffer;
  RTC::OutPortAny_var m_objref;
  ServantLifecycle m_life;
};

}  // namespace RTC

#endif
