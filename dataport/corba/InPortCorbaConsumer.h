#ifndef TAVRIN_DATAPORT_INPORTCORBACONSUMER_H
#define TAVRIN_DATAPORT_INPORTCORBACONSUMER_H

#include "middleware/base/InternalHeader.h"

// The Any insertions of the sample types are global operators that
// argument-dependent lookup does not find: include them before the
// templates.
#include <atomic>
#include <cstdint>

#include <BasicDataType.hh>
#include <DataPort.hh>

#include "dataport/buffer/BufferBase.h"
#include "dataport/corba/CorbaConsumer.h"
#include "dataport/port/NVUtil.h"
#include "middleware/connection/InPortConsumer.h"

namespace RTC {

// Sending end of a push connection: each push() takes the newest sample of
// a local buffer (an output port) and delivers it to the peer's
// RTC::InPortAny with one put. A peer that fails, refuses or cannot be
// reached loses that sample and nothing else; the call waits at most the
// ORB's call time-out (-ORBclientCallTimeOutPeriod) for a peer that hangs.
//
// Threads: push() runs on the thread the connection machinery delivers on.
// subscribeInterface() and unsubscribeInterface() run on the thread that
// makes or ends the connection, never during a push() (the machinery keeps
// them apart). The buffer outlives the consumer and serialises itself.
template <class DataType>
class InPortCorbaConsumer
    : public InPortConsumer,
      public CorbaConsumer<RTC::InPortAny, RTC::_objref_InPortAny*, RTC::InPortAny_var> {
 public:
  explicit InPortCorbaConsumer(BufferBase<DataType>& buffer) : m_buffer(buffer) {}

  // Used by clone(): the copy pushes to the same peer from the same buffer.
  InPortCorbaConsumer(const InPortCorbaConsumer& other)
      : InPortConsumer(other), CorbaConsumer(other), m_buffer(other.m_buffer) {}
  InPortCorbaConsumer& operator=(const InPortCorbaConsumer&) = delete;

  ~InPortCorbaConsumer() override = default;

  void push() override { tryPush(); }

  PushResult tryPush() override {
    if (CORBA::is_nil(m_typedObject.in())) return {PushResult::Outcome::NothingNew, ""};
    DataType value{};
    // The sample to send and its number, taken as one step: inside a write
    // (a Flush connection) that write's own sample, otherwise the newest.
    // read() would hand a sample to the first consumer only; each consumer
    // of an output port sends every sample it is offered, once: a push that
    // finds the sample it sent last (a push thread woken by a write it had
    // already covered) has nothing new to send.
    const std::uint64_t number = m_buffer.peek(value);
    if (number == 0 || !claim(number)) return {PushResult::Outcome::NothingNew, ""};
    CORBA::Any data;
    data <<= value;
    try {
      m_typedObject->put(data);
      return PushResult::sent();
    } catch (...) {
      // The peer's failure is its own; this connection carries on.
      return PushResult::ofCurrentException();
    }
  }

  InPortConsumer* clone() const override { return new InPortCorbaConsumer(*this); }

  // Binds to the RTC::InPortAny found under "dataport.corba_any.inport_ref"
  // of a push connection ("dataport.dataflow_type" is "Push"). Returns false,
  // keeping the earlier binding, when an entry is missing or holds no
  // object, the reference is nil or the object is of another interface. An
  // exception while asking a remote object for its interface passes to the
  // caller, also with the earlier binding kept.
  bool subscribeInterface(const SDOPackage::NVList& properties) override {
    if (!NVUtil::isStringValue(properties, "dataport.dataflow_type", "Push")) return false;
    CORBA::Object_var obj = NVUtil::findObject(properties, "dataport.corba_any.inport_ref");
    if (CORBA::is_nil(obj.in())) return false;
    RTC::InPortAny_var candidate = RTC::InPortAny::_narrow(obj.in());
    if (CORBA::is_nil(candidate.in())) return false;
    return setObject(candidate.in());
  }

  // The peer stays bound until the next successful subscription or the
  // consumer's end.
  void unsubscribeInterface(const SDOPackage::NVList&) override {}

 private:
  // False when `number` is the sample this consumer sent last. Writers
  // pushing at once each send their own sample, in whatever order their
  // threads get there.
  bool claim(std::uint64_t number) {
    return m_lastSent.exchange(number, std::memory_order_relaxed) != number;
  }

  std::atomic<std::uint64_t> m_lastSent{0};
  BufferBase<DataType>& m_buffer;
};

}  // namespace RTC

#endif
