/*
 * Builds the CORBA ends of a port's connections for sample type T and picks between single samples
 * and batches. The choice rests on hasBatchSequence<T> at compile time and on the interface type a
 * connection names at run time. For sending or pulling, a consumer is created, bound to the peer's
 * reference from the connection properties, and handed out only once bound; otherwise the caller
 * gets null. The class has no data members of its own, so what a connection needs lives in the
 * objects returned.
 */
#ifndef TAVRIN_DATAPORT_CORBATRANSPORT_H
#define TAVRIN_DATAPORT_CORBATRANSPORT_H

#include "middleware/base/InternalHeader.h"

#include <memory>
#include <string>
#include <vector>

#include "dataport/corba/CorbaInterfaceTypes.h"
#include "dataport/corba/InPortCorbaBatchProvider.h"
#include "dataport/corba/InPortCorbaConsumer.h"
#include "dataport/corba/InPortCorbaProvider.h"
#include "dataport/corba/OutPortCorbaConsumer.h"
#include "dataport/corba/OutPortCorbaProvider.h"
#include "dataport/corba/CorbaBatchTransport.h"
#include "dataport/corba/SequenceOf.h"
#include "dataport/port/PortTransport.h"
#include "middleware/base/NVUtil.h"
#include "middleware/connection/BatchQueue.h"

namespace RTC {

// The CORBA transport: samples in an Any, one a call ("CORBA_Any", pushed
// or pulled), or, for types with a batch sequence, every sample pushed in
// sequences ("CORBA_Any_Batch"). Peers reach the providers by the object
// references published under "dataport.corba_any.*" and
// "dataport.corba_any_batch.*".
template <class T>
class CorbaTransport : public PortTransport<T> {
 public:
  std::vector<std::string> pushTypes() const override {
    // Must agree with the same test in newPublisher(), which turns down batch requests for a T
    // without a sequence.
    if constexpr (hasBatchSequence<T>) return {CorbaInterfaceTypes::kAny, CorbaInterfaceTypes::kAnyBatch};
    return {CorbaInterfaceTypes::kAny};
  }
  std::vector<std::string> pullTypes() const override { return {CorbaInterfaceTypes::kAny}; }
  // Accepts the batch name for every T, even where pushTypes() leaves it out; newPublisher() then
  // answers such a request with a reason.
  bool knows(const std::string& type) const override { return CorbaInterfaceTypes::isOwn(type); }

  InPortProvider* newInPortProvider(BufferBase<T>& buffer) override {
    // It takes one sample a call, and batches when the type has a batch
    // sequence.
    if constexpr (hasBatchSequence<T>) return new InPortCorbaBatchProvider<T>(buffer);
    return new InPortCorbaProvider<T>(buffer);
  }

  std::unique_ptr<OutPortConsumer> newPullConsumer(BufferBase<T>& buffer,
                                                   const SDOPackage::NVList& properties,
                                                   std::string& reason) override {
    auto consumer = std::make_unique<OutPortCorbaConsumer<T>>(buffer);
    if (consumer->subscribeInterface(properties)) return consumer;
    reason = std::string("a pull connection needs a \"") + CorbaInterfaceTypes::kOutPortRef +
             "\" to pull from";
    return nullptr;
  }

  LocalInPorts::LeadsHere leadsTo(InPortProvider& provider) override {
    SDOPackage::NVList published;
    // publishInterface() adds nothing to a list without a matching interface type. Asking as
    // "CORBA_Any" works for both in-port providers, since the batch one passes that type on to its
    // base.
    NVUtil::appendString(published, "dataport.interface_type", CorbaInterfaceTypes::kAny);
    provider.publishInterface(published);
    CORBA::Object_var ref = NVUtil::findObject(published, CorbaInterfaceTypes::kInPortRef);
    if (CORBA::is_nil(ref.in())) return {};
    // Both references are this process's own when they match, so the
    // comparison stays local.
    return [ref](const SDOPackage::NVList& properties) {
      // A batch provider publishes one object under either key, so a match under one is enough.
      for (const char* key : {CorbaInterfaceTypes::kInPortRef, CorbaInterfaceTypes::kBatchInPortRef}) {
        CORBA::Object_var given = NVUtil::findObject(properties, key);
        if (CORBA::is_nil(given.in())) continue;
        try {
          if (ref->_is_equivalent(given.in())) return true;
        } catch (const CORBA::SystemException&) {
        }
      }
      return false;
    };
  }

  OutPortProvider* newOutPortProvider(BufferBase<T>& buffer) override {
    return new OutPortCorbaProvider<T>(buffer);
  }

  std::shared_ptr<PublisherBase> newPublisher(BufferBase<T>& buffer, const PushRequest& request,
                                              std::string& reason) override {
    if (CorbaInterfaceTypes::isBatch(request.settings.interfaceType)) {
      // Decided at compile time, so CorbaBatchTransport<T> is never instantiated for a T without a
      // sequence.
      if constexpr (hasBatchSequence<T>) {
        // The queueing policy is the runtime's; this transport only makes
        // the calls.
        auto transport = std::make_unique<CorbaBatchTransport<T>>();
        if (!transport->subscribe(request.properties, reason)) return nullptr;
        return BatchQueue<T, BufferBase<T>>::create(buffer, request.settings, request.context,
                                                    std::move(transport));
      }
      reason = std::string("interface type \"") + CorbaInterfaceTypes::kAnyBatch + "\": port \"" +
               request.portName + "\" carries " + request.dataType + ", which has no batch sequence";
      return nullptr;
    }
    auto consumer = std::make_unique<InPortCorbaConsumer<T>>(buffer);
    // Bind before handing over: an unbound consumer's tryPush() reports NothingNew, which looks
    // like an idle port, not an error. An exception from narrowing the reference leaves this
    // method with `reason` unset, and the unique_ptr frees the consumer.
    if (!consumer->subscribeInterface(request.properties)) {
      reason = std::string("a push connection needs a \"") + CorbaInterfaceTypes::kInPortRef +
               "\" to push to";
      return nullptr;
    }
    return request.publishers.create(std::move(consumer), request.properties, request.waker,
                                     request.context);
  }
};

}  // namespace RTC

#endif
