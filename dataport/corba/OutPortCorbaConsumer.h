#ifndef TAVRIN_DATAPORT_OUTPORTCORBACONSUMER_H
#define TAVRIN_DATAPORT_OUTPORTCORBACONSUMER_H

#include "middleware/base/InternalHeader.h"

// The Any extractions of the sample types are global operators that
// argument-dependent lookup does not find: include them before the
// templates.
#include <cstring>
#include <type_traits>

#include <BasicDataType.hh>
#include <DataPort.hh>

#include "dataport/buffer/BufferBase.h"
#include "dataport/corba/CorbaConsumer.h"
#include "dataport/port/NVUtil.h"
#include "middleware/connection/OutPortConsumer.h"

namespace RTC {

// Receiving end of a pull connection: each pull() fetches one sample from
// the peer's RTC::OutPortAny with one get and writes it into a local buffer
// (an input port, whose callbacks run). A peer that fails, cannot be
// reached or answers with another type leaves the buffer as it was; the
// call waits at most the ORB's call time-out for a peer that hangs.
//
// Threads: pull() runs on the thread the connection machinery pulls on.
// subscribeInterface() and unsubscribeInterface() run on the thread that
// makes or ends the connection, never during a pull(). The buffer outlives
// the consumer and serialises itself.
template <class DataType>
class OutPortCorbaConsumer
    : public OutPortConsumer,
      public CorbaConsumer<RTC::OutPortAny, RTC::_objref_OutPortAny*, RTC::OutPortAny_var> {
 public:
  explicit OutPortCorbaConsumer(BufferBase<DataType>& buffer) : m_buffer(buffer) {}

  OutPortCorbaConsumer(const OutPortCorbaConsumer&) = delete;
  OutPortCorbaConsumer& operator=(const OutPortCorbaConsumer&) = delete;

  ~OutPortCorbaConsumer() override = default;

  void pull() override {
    if (CORBA::is_nil(m_typedObject.in())) return;
    DataType value{};
    try {
      CORBA::Any_var data = m_typedObject->get();
      const DataType* sample = nullptr;
      if (!(data.in() >>= sample)) return;
      value = *sample;
    } catch (const CORBA::Exception&) {
      return;
    } catch (...) {
      return;
    }
    // A peer's get() answers whether or not it has anything new: with an
    // all-zero sample when it has none, or again with the sample it gave
    // last time. Writing those would feed zeros and repeats into the port
    // as if they were data, so only a sample that is neither counts (a
    // sample whose time stamp and value are all zero cannot be pulled).
    if (sameSample(value, DataType{}) || sameSample(value, m_last)) return;
    m_last = value;
    // Outside the guard: a failing write is the local port's, not the
    // peer's, and goes to the caller.
    m_buffer.write(value);
  }

  // Binds to the RTC::OutPortAny found under "dataport.corba_any.outport_ref".
  // The data-flow type is not looked at. Returns false, keeping the earlier
  // binding, when the entry is missing or holds no object, the reference is
  // nil or the object is of another interface. An exception while asking a
  // remote object for its interface passes to the caller, also with the
  // earlier binding kept.
  bool subscribeInterface(const SDOPackage::NVList& properties) override {
    CORBA::Object_var obj = referenceIn(properties);
    if (CORBA::is_nil(obj.in())) return false;
    RTC::OutPortAny_var candidate = RTC::OutPortAny::_narrow(obj.in());
    if (CORBA::is_nil(candidate.in())) return false;
    return setObject(candidate.in());
  }

  // Lets go of the peer when `properties` names the very object bound (as
  // the ORB judges equivalence); anything else changes nothing.
  void unsubscribeInterface(const SDOPackage::NVList& properties) override {
    CORBA::Object_var obj = referenceIn(properties);
    CORBA::Object_ptr held = getObject();
    if (CORBA::is_nil(held) || CORBA::is_nil(obj.in())) return;
    if (held->_is_equivalent(obj.in())) releaseObject();
  }

 private:
  // Field-by-field equality for sample types without padding, which is what
  // the IDL structs of fixed-size fields are; other types never compare
  // equal, so nothing is held back for them.
  static bool sameSample(const DataType& a, const DataType& b) {
    if constexpr (std::has_unique_object_representations_v<DataType>) {
      return std::memcmp(&a, &b, sizeof(DataType)) == 0;
    } else {
      return false;
    }
  }

  // The last sample written. Touched only by pull(), which one thread calls
  // at a time.
  DataType m_last{};

  // The peer's reference (caller owns), or nil.
  static CORBA::Object_ptr referenceIn(const SDOPackage::NVList& properties) {
    return NVUtil::findObject(properties, "dataport.corba_any.outport_ref");
  }

  BufferBase<DataType>& m_buffer;
};

}  // namespace RTC

#endif
