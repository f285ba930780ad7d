#ifndef TAVRIN_DATAPORT_INPORTCORBAPROVIDER_H
#define TAVRIN_DATAPORT_INPORTCORBAPROVIDER_H

#include "middleware/base/InternalHeader.h"

// The Any insertions and extractions of the sample types are global
// operators that argument-dependent lookup does not find: include them
// before the templates.
#include <BasicDataType.hh>
#include <DataPort.hh>

#include "dataport/buffer/BufferBase.h"
#include "dataport/port/CORBA_SeqUtil.h"
#include "dataport/port/NVUtil.h"
#include "dataport/corba/ServantCallGate.h"
#include "dataport/corba/ServantLifecycle.h"
#include "middleware/connection/InPortProvider.h"
#include "middleware/base/ObjectKeys.h"
#include "middleware/trace/WriteBatch.h"

namespace RTC {

// The servant through which peers push samples into an input port: each
// put() carries one sample in an Any and writes it into the buffer as a
// local write would, the port's callbacks included. The provider describes
// itself with interface type "CORBA_Any" and publishes its reference under
// "dataport.corba_any.inport_ref" to connections that ask for that
// interface type.
//
// Lifetime: the constructor activates the servant in the root POA, which
// then shares ownership through the servant's reference count. Create it
// with new and end it with release(), never delete.
//
// Threads: put() runs on ORB request threads, any number at once, and
// relies on the buffer's own serialisation. publishInterface() may run on
// any thread alongside put(). deactivate() may be called from any thread,
// any number of times. release() is called once, by the owner, while the
// buffer is still alive; once it has returned no put() touches the buffer
// and the buffer may be destroyed.
template <class DataType>
class InPortCorbaProvider : public InPortProvider,
                            public virtual POA_RTC::InPortAny,
                            public virtual PortableServer::RefCountServantBase {
 public:
  explicit InPortCorbaProvider(BufferBase<DataType>& buffer)
      : m_buffer(buffer), m_objref(RTC::InPortAny::_nil()) {
    describe();
    CORBA::Object_var random = RTC::ObjectKeys::activate(this);
    m_objref = CORBA::is_nil(random) ? _this() : RTC::InPortAny::_narrow(random);
  }

  // Reached from release() through the reference count, with the object
  // already withdrawn. A derived class whose constructor throws gets here
  // with the object still active: it leaves the POA before its memory goes.
  ~InPortCorbaProvider() override {
    deactivate();
    drain();
  }

  InPortCorbaProvider(const InPortCorbaProvider&) = delete;
  InPortCorbaProvider& operator=(const InPortCorbaProvider&) = delete;

  // An Any that holds no DataType (another type, or nothing) is dropped
  // without a word: the peer's call completes and nothing is written.
  //
  // The write runs inside a WriteBatch of its own, a batch of one: its
  // trace output is written once the sample has gone on to the port's
  // subscribers, still before the call returns.
  void put(const CORBA::Any& data) override {
    const ServantCallGate::Scope call(m_life.gate());
    const DataType* sample = nullptr;
    if (!(data >>= sample)) return;
    WriteBatch scope(WriteBatch::Expect::One);
    m_buffer.write(*sample);
    scope.close();
  }

  // Appends this provider's entries, ending with its reference, to a
  // connection whose "dataport.interface_type" is "CORBA_Any"; any other
  // list is left as it is.
  void publishInterface(SDOPackage::NVList& properties) override {
    if (!NVUtil::isStringValue(properties, "dataport.interface_type", "CORBA_Any")) return;
    SDOPackage::NVList entries(m_properties);
    CORBA_SeqUtil::push_back(entries,
                             NVUtil::newNV("dataport.corba_any.inport_ref", m_objref.in()));
    NVUtil::append(properties, entries);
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

 protected:
  // For a derived servant of a wider interface: describes the provider but
  // leaves the activation to the derived constructor, which then hands
  // its reference over with adoptReference(), so that no request can reach
  // the object before all of it is built.
  struct ActivatedByDerived {};
  InPortCorbaProvider(BufferBase<DataType>& buffer, ActivatedByDerived)
      : m_buffer(buffer), m_objref(RTC::InPortAny::_nil()) {
    describe();
  }
  void adoptReference(RTC::InPortAny_ptr reference) { m_objref = reference; }
  RTC::InPortAny_ptr reference() const { return m_objref.in(); }
  BufferBase<DataType>& buffer() { return m_buffer; }
  ServantCallGate& gate() { return m_life.gate(); }

 private:
  void describe() {
    CORBA::Any sample;
    sample <<= DataType{};
    CORBA::TypeCode_var type = sample.type();
    setDataType(type->name());
    setInterfaceType("CORBA_Any");
    setDataFlowType("Push, Pull");
    setSubscriptionType("Any");
  }

  void drain() { m_life.drain(this); }

  BufferBase<DataType>& m_buffer;
  RTC::InPortAny_var m_objref;
  ServantLifecycle m_life;
};

}  // namespace RTC

#endif
