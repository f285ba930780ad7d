#ifndef TAVRIN_DATAPORT_DATAOUTPORT_H
#define TAVRIN_DATAPORT_DATAOUTPORT_H

#include "middleware/base/InternalHeader.h"

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "dataport/port/CORBA_SeqUtil.h"
#include "dataport/port/SampleTypeCode.h"
#include "dataport/corba/InPortCorbaConsumer.h"
#include "dataport/port/NVUtil.h"
#include "dataport/port/OutPort.h"
#include "dataport/corba/OutPortCorbaProvider.h"
#include "dataport/port/PortInterfaces.h"
#include "dataport/corba/PublisherBatch.h"
#include "dataport/corba/SequenceOf.h"
#include "middleware/base/BackgroundWorker.h"
#include "middleware/connection/ConnectionSettings.h"
#include "middleware/connection/InPortConsumer.h"
#include "middleware/connection/OutPortBase.h"
#include "middleware/connection/OutPortProvider.h"
#include "middleware/connection/PortBase.h"
#include "middleware/base/Properties.h"
#include "middleware/connection/PublisherBase.h"
#include "middleware/connection/PublisherFactory.h"
#include "middleware/connection/PublisherWaker.h"

namespace RTC {

// The port object that publishes a typed output port to peers: peers pull
// from it through its CORBA provider, and each push connection gets a
// consumer of its own behind a publisher that the output port notifies
// after every write.
//
// Threads: built by the component's constructor; connection hooks run on
// ORB threads (see PortBase). Publishers that push from a thread of their
// own are stopped and joined when their connection ends.
class DataOutPort : public PortBase {
 public:
  template <class T, template <class> class Buffer>
  DataOutPort(const char* name, OutPort<T, Buffer>& outport, Properties& prop);
  ~DataOutPort() override;

  std::size_t pushConnectionCount();

 protected:
  ReturnCode_t publishInterfaces(ConnectorProfile& profile) override;
  ReturnCode_t subscribeInterfaces(const ConnectorProfile& profile) override;
  void unsubscribeInterfaces(const ConnectorProfile& profile) override;
  void deactivateInterfaces() override;
  void releaseInterfaces() override;
  void addConnectionStats(ConnectorProfile& profile) override;

 private:
  using BatchPublisherMaker = std::function<std::shared_ptr<PublisherBase>(
      const SDOPackage::NVList& properties, const ConnectionSettings& settings,
      const PublisherContext& context, std::string& reason)>;

  PublisherContext contextFor(const ConnectorProfile& profile,
                              const ConnectionSettings& settings);
  // Ends a connection whose peer is gone, as disconnect() would.
  void endLostConnection(const std::string& id);

  // Detaches and stops every publisher, for the end of the port.
  void stopPublishers();

  // The first consumer is cloned for each push connection.
  PortInterfaces<OutPortProvider, InPortConsumer> m_interfaces;
  OutPortBase& m_outPort;
  PublisherFactory m_publisherFactory;

  std::string m_dataType;
  BatchPublisherMaker m_newBatchPublisher;
  // Declared before the publishers: they must outlive every one of them.
  PublisherWaker m_waker;
  BackgroundWorker m_worker;
  std::mutex m_mutex;  // guards m_publishers
  std::map<std::string, std::shared_ptr<PublisherBase>> m_publishers;
};

template <class T, template <class> class Buffer>
DataOutPort::DataOutPort(const char* name, OutPort<T, Buffer>& outport, Properties&)
    : PortBase(name), m_outPort(outport) {
  // The port's buffer part, whose read() and write() are the port's own.
  BufferBase<T>& buffer = static_cast<Buffer<T>&>(outport);
  CORBA_SeqUtil::push_back(m_profile.properties, NVUtil::newNV("port.port_type", "DataOutPort"));

  auto* provider = new OutPortCorbaProvider<T>(buffer);
  m_interfaces.addProvider(provider);
  try {
    provider->publishInterfaceProfile(m_profile.properties);
    // The sample type itself, so that a tool can read and build samples of
    // a type it was not compiled with.
    CORBA_SeqUtil::push_back(m_profile.properties, typeCodeEntry<T>());
    m_dataType = provider->dataType();
    m_interfaces.addConsumer(new InPortCorbaConsumer<T>(buffer));
  } catch (...) {
    m_interfaces.releaseAll();
    throw;
  }
  if constexpr (hasBatchSequence<T>) {
    // Pushes go out one sample a call or in batches; pulls are one a call.
    const CORBA::Long typeIndex =
        NVUtil::find_index(m_profile.properties, "dataport.interface_type");
    if (typeIndex >= 0)
      m_profile.properties[static_cast<CORBA::ULong>(typeIndex)].value <<=
          "CORBA_Any, CORBA_Any_Batch";
    m_newBatchPublisher = [&buffer](const SDOPackage::NVList& properties,
                                    const ConnectionSettings& settings,
                                    const PublisherContext& context,
                                    std::string& reason) -> std::shared_ptr<PublisherBase> {
      auto publisher = std::make_shared<PublisherBatch<T>>(buffer, settings, context);
      if (!publisher->subscribeInterface(properties, reason)) return nullptr;
      return publisher;
    };
  }
}

}  // namespace RTC

#endif
