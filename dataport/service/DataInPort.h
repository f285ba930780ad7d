#ifndef TAVRIN_DATAPORT_DATAINPORT_H
#define TAVRIN_DATAPORT_DATAINPORT_H

#include "middleware/base/InternalHeader.h"

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "dataport/port/CORBA_SeqUtil.h"
#include "dataport/port/SampleTypeCode.h"
#include "dataport/port/InPort.h"
#include "dataport/corba/InPortCorbaBatchProvider.h"
#include "dataport/corba/SequenceOf.h"
#include "dataport/port/NVUtil.h"
#include "dataport/corba/OutPortCorbaConsumer.h"
#include "dataport/port/PortInterfaces.h"
#include "middleware/connection/InPortProvider.h"
#include "middleware/connection/OutPortConsumer.h"
#include "middleware/connection/PeriodicPuller.h"
#include "middleware/connection/PortBase.h"
#include "middleware/base/Properties.h"

namespace RTC {

// The port object that publishes a typed input port to peers: peers push
// into it through its CORBA provider, and on a pull connection it fetches
// from a peer's output port at the connection's rate.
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
  // Lists the providers as this process's own (see LocalInPorts).
  void registerLocalProviders();

 public:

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
  // A new consumer over the same input port, one per pull connection.
  std::function<OutPortConsumer*()> m_newConsumer;
  // Takes the port's write callback away once no request can reach it.
  std::function<void()> m_detachCallback;

  std::mutex m_mutex;  // guards m_pullers
  std::map<std::string, std::unique_ptr<PeriodicPuller>> m_pullers;
};

template <class T, template <class> class Buffer>
DataInPort::DataInPort(const char* name, InPort<T, Buffer>& inport, Properties&)
    : PortBase(name) {
  BufferBase<T>& buffer = inport;
  CORBA_SeqUtil::push_back(m_profile.properties, NVUtil::newNV("port.port_type", "DataInPort"));

  // A provider is a servant: once built it is given up with release(),
  // never deleted. It takes one sample a call, and batches when the type
  // has a batch sequence.
  InPortCorbaProvider<T>* provider;
  if constexpr (hasBatchSequence<T>) {
    provider = new InPortCorbaBatchProvider<T>(buffer);
  } else {
    provider = new InPortCorbaProvider<T>(buffer);
  }
  m_interfaces.addProvider(provider);
  try {
    provider->publishInterfaceProfile(m_profile.properties);
    // The sample type itself, so that a tool can read and build samples of
    // a type it was not compiled with.
    CORBA_SeqUtil::push_back(m_profile.properties, typeCodeEntry<T>());
    m_dataType = provider->dataType();
    m_interfaces.addConsumer(new OutPortCorbaConsumer<T>(buffer));
    m_intList.push_back(1);
  } catch (...) {
    m_interfaces.releaseAll();
    throw;
  }
  m_newConsumer = [&buffer] { return new OutPortCorbaConsumer<T>(buffer); };
  registerLocalProviders();
  m_detachCallback = [&inport] { inport.setOnWrite(nullptr); };
}

}  // namespace RTC

#endif
