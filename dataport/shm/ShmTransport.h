#ifndef TAVRIN_DATAPORT_SHMTRANSPORT_H
#define TAVRIN_DATAPORT_SHMTRANSPORT_H

#include "middleware/base/InternalHeader.h"

#include <memory>
#include <string>
#include <vector>

#include "dataport/port/NVUtil.h"
#include "dataport/port/PortTransport.h"
#include "dataport/shm/ShmHost.h"
#include "dataport/shm/ShmInPortProvider.h"
#include "dataport/shm/ShmInterfaceTypes.h"
#include "dataport/shm/ShmPublisher.h"

namespace RTC {

// The shared-memory transport: interface type "SHM", pushed, every sample
// in order through a ring per connection in a segment that the in-port
// makes and the out-port's connection opens (same host, same user). The
// connection itself (connect, disconnect, profiles, counters) goes over
// CORBA as for every type; only the samples take the ring. Any IDL type
// travels, in its CDR encoding.
//
// Each port's profile names its host under "dataport.shm.host", so that a
// tool can choose "SHM" for two ports that can share memory.
template <class T>
class ShmTransport : public PortTransport<T> {
 public:
  std::vector<std::string> pushTypes() const override { return {ShmInterfaceTypes::kShm}; }
  std::vector<std::string> pullTypes() const override { return {}; }
  bool knows(const std::string& type) const override { return ShmInterfaceTypes::isOwn(type); }

  void describePort(SDOPackage::NVList& properties) override {
    NVUtil::appendString(properties, ShmInterfaceTypes::kHostKey, ShmHost::self().c_str());
  }

  InPortProvider* newInPortProvider(BufferBase<T>& buffer) override {
    return new ShmInPortProvider<T>(buffer);
  }

  std::unique_ptr<OutPortConsumer> newPullConsumer(BufferBase<T>&, const SDOPackage::NVList&,
                                                   std::string& reason) override {
    reason = "interface type \"SHM\" carries pushed samples only";
    return nullptr;
  }

  LocalInPorts::LeadsHere leadsTo(InPortProvider& provider) override {
    auto* own = dynamic_cast<ShmInPortProvider<T>*>(&provider);
    if (own == nullptr) return {};
    return [own](const SDOPackage::NVList& properties) { return own->owns(properties); };
  }

  OutPortProvider* newOutPortProvider(BufferBase<T>&) override { return nullptr; }

  std::shared_ptr<PublisherBase> newPublisher(BufferBase<T>& buffer, const PushRequest& request,
                                              std::string& reason) override {
    auto publisher = std::make_shared<ShmPublisher<T>>(buffer, request.settings, request.context);
    if (!publisher->subscribeInterface(request.properties, reason)) return nullptr;
    return publisher;
  }
};

}  // namespace RTC

#endif
