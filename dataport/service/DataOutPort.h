#ifndef TAVRIN_DATAPORT_DATAOUTPORT_H
#define TAVRIN_DATAPORT_DATAOUTPORT_H

#include "middleware/base/InternalHeader.h"

#include <algorithm>
#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "dataport/port/CORBA_SeqUtil.h"
#include "dataport/port/NVUtil.h"
#include "dataport/port/OutPort.h"
#include "dataport/port/PortInterfaces.h"
#include "dataport/port/PortTransport.h"
#include "dataport/port/SampleTypeCode.h"
#include "dataport/service/PortTransports.h"
#include "middleware/base/BackgroundWorker.h"
#include "middleware/base/Properties.h"
#include "middleware/connection/ConnectionSettings.h"
#include "middleware/connection/InPortConsumer.h"
#include "middleware/connection/OutPortBase.h"
#include "middleware/connection/OutPortProvider.h"
#include "middleware/connection/PortBase.h"
#include "middleware/connection/PublisherBase.h"
#include "middleware/connection/PublisherFactory.h"
#include "middleware/connection/PublisherWaker.h"

namespace RTC {

// The port object that publishes a typed output port to peers: peers pull
// from it through the providers of its transports (PortTransports), and
// each push connection gets a publisher of the connection's transport,
// which the output port notifies after every write.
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
  bool flushConnections(std::chrono::milliseconds timeout) override {
    return m_outPort.flush(timeout);
  }

 protected:
  ReturnCode_t publishInterfaces(ConnectorProfile& profile) override;
  ReturnCode_t subscribeInterfaces(const ConnectorProfile& profile) override;
  void unsubscribeInterfaces(const ConnectorProfile& profile) override;
  void deactivateInterfaces() override;
  void releaseInterfaces() override;
  void addConnectionStats(ConnectorProfile& profile) override;

 private:
  using PublisherMaker =
      std::function<std::shared_ptr<PublisherBase>(const PushRequest& request, std::string& reason)>;

  PublisherContext contextFor(const ConnectorProfile& profile,
                              const ConnectionSettings& settings);
  // Ends a connection whose peer is gone, as disconnect() would.
  void endLostConnection(const std::string& id);

  // Detaches and stops every publisher, for the end of the port.
  void stopPublishers();
  // The port's interface types, every transport's, in the profile.
  void setInterfaceTypes(const std::vector<std::string>& types);

  PortInterfaces<OutPortProvider, InPortConsumer> m_interfaces;
  OutPortBase& m_outPort;
  PublisherFactory m_publisherFactory;

  std::string m_dataType;
  // The publisher of a push connection, from the transport of its type.
  PublisherMaker m_newPublisher;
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

  // Kept by the publisher maker below, which the push connections use.
  auto transports =
      std::make_shared<std::vector<std::unique_ptr<PortTransport<T>>>>(PortTransports::forType<T>());
  const std::vector<std::string> types = PortTransports::interfaceTypes(*transports);
  try {
    for (auto& transport : *transports) {
      transport->describePort(m_profile.properties);
      OutPortProvider* provider = transport->newOutPortProvider(buffer);
      if (provider == nullptr) continue;
      m_interfaces.addProvider(provider);
      if (m_interfaces.providers().size() == 1) {
        provider->publishInterfaceProfile(m_profile.properties);
        m_dataType = provider->dataType();
      }
    }
    // The sample type itself, so that a tool can read and build samples of
    // a type it was not compiled with.
    CORBA_SeqUtil::push_back(m_profile.properties, typeCodeEntry<T>());
    setInterfaceTypes(types);
  } catch (...) {
    m_interfaces.releaseAll();
    throw;
  }
  m_newPublisher = [transports, &buffer](const PushRequest& request,
                                         std::string& reason) -> std::shared_ptr<PublisherBase> {
    for (auto& transport : *transports)
      if (transport->knows(request.settings.interfaceType))
        return transport->newPublisher(buffer, request, reason);
    reason = "interface type \"" + request.settings.interfaceType +
             "\" is not one this port's transports serve";
    return nullptr;
  };
}

}  // namespace RTC

#endif
