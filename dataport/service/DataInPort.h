#ifndef TAVRIN_DATAPORT_DATAINPORT_H
#define TAVRIN_DATAPORT_DATAINPORT_H

#include "middleware/base/InternalHeader.h"

#include <algorithm>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "dataport/port/CORBA_SeqUtil.h"
#include "dataport/port/InPort.h"
#include "dataport/port/NVUtil.h"
#include "dataport/port/PortInterfaces.h"
#include "dataport/port/PortTransport.h"
#include "dataport/port/SampleTypeCode.h"
#include "dataport/service/PortTransports.h"
#include "middleware/base/BackgroundWorker.h"
#include "middleware/base/Properties.h"
#include "middleware/connection/InPortProvider.h"
#include "middleware/connection/LocalInPorts.h"
#include "middleware/connection/OutPortConsumer.h"
#include "middleware/connection/PeriodicPuller.h"
#include "middleware/connection/PortBase.h"

namespace RTC {

// The port object that publishes a typed input port to peers: peers push
// into it through the providers of its transports (PortTransports), and on
// a pull connection it fetches from a peer's output port at the
// connection's rate, through a consumer of the connection's transport.
//
// Threads: built by the component's constructor; connection hooks run on
// ORB threads (see PortBase). Each pull connection has its own thread,
// owned by its PeriodicPuller and joined when the connection ends.
class DataInPort : public virtual PortBase {
 public:
  template <class T, template <class> class Buffer>
  DataInPort(const char* name, InPort<T, Buffer>& inport, Properties& prop);
  ~DataInPort() override;

  std::size_t pullConnectionCount();

 private:
  // The port's interface types, every transport's, in the profile.
  void setInterfaceTypes(const std::vector<std::string>& types);

 protected:
  ReturnCode_t publishInterfaces(ConnectorProfile& profile) override;
  ReturnCode_t subscribeInterfaces(const ConnectorProfile& profile) override;
  void unsubscribeInterfaces(const ConnectorProfile& profile) override;
  void deactivateInterfaces() override;
  void releaseInterfaces() override;

 private:
  std::vector<std::int32_t> m_intList;
  PortInterfaces<InPortProvider, OutPortConsumer> m_interfaces;

  std::string m_dataType;
  // A subscribed consumer of the connection's transport over the same input
  // port, one per pull connection; null with the reason when none takes it.
  std::function<std::unique_ptr<OutPortConsumer>(const SDOPackage::NVList& properties,
                                                 const std::string& interfaceType,
                                                 std::string& reason)>
      m_newPullConsumer;
  // Takes the port's write callback away once no request can reach it.
  std::function<void()> m_detachCallback;

  std::mutex m_mutex;  // guards m_pullers
  std::map<std::string, std::unique_ptr<PeriodicPuller>> m_pullers;

  // Ends the connection whose properties hold `key` = `value`, as
  // disconnect() would: a provider saw it end on its side.
  void endConnectionNamed(const std::string& key, const std::string& value);
  // Runs those ends off the provider's own thread (the end joins it).
  BackgroundWorker m_worker;
};

template <class T, template <class> class Buffer>
DataInPort::DataInPort(const char* name, InPort<T, Buffer>& inport, Properties&)
    : PortBase(name) {
  BufferBase<T>& buffer = inport;
  CORBA_SeqUtil::push_back(m_profile.properties, NVUtil::newNV("port.port_type", "DataInPort"));

  // Kept by the consumer maker below, which the pull connections use.
  auto transports =
      std::make_shared<std::vector<std::unique_ptr<PortTransport<T>>>>(PortTransports::forType<T>());
  const std::vector<std::string> types = PortTransports::interfaceTypes(*transports);
  std::vector<LocalInPorts::LeadsHere> local;
  // A provider is a servant: once built it is given up with release(),
  // never deleted.
  try {
    for (auto& transport : *transports) {
      transport->describePort(m_profile.properties);
      InPortProvider* provider = transport->newInPortProvider(buffer);
      if (provider == nullptr) continue;
      m_interfaces.addProvider(provider);
      provider->setConnectionEnded([this](const std::string& key, const std::string& value) {
        m_worker.post([this, key, value] { endConnectionNamed(key, value); });
      });
      if (m_interfaces.providers().size() == 1) {
        provider->publishInterfaceProfile(m_profile.properties);
        m_dataType = provider->dataType();
      }
      local.push_back(transport->leadsTo(*provider));
    }
    // The sample type itself, so that a tool can read and build samples of
    // a type it was not compiled with.
    CORBA_SeqUtil::push_back(m_profile.properties, typeCodeEntry<T>());
    setInterfaceTypes(types);
    m_intList.push_back(1);
  } catch (...) {
    m_interfaces.releaseAll();
    throw;
  }
  m_newPullConsumer = [transports, &buffer](const SDOPackage::NVList& properties,
                                            const std::string& interfaceType,
                                            std::string& reason) -> std::unique_ptr<OutPortConsumer> {
    for (auto& transport : *transports)
      if (transport->knows(interfaceType))
        return transport->newPullConsumer(buffer, properties, reason);
    reason = "interface type \"" + interfaceType + "\" is not one this port's transports serve";
    return nullptr;
  };
  // Listed as this process's own, for the loop checks of bare references.
  for (auto& test : local) LocalInPorts::add(this, std::move(test));
  m_detachCallback = [&inport] { inport.setOnWrite(nullptr); };
}

}  // namespace RTC

#endif
