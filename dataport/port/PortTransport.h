#ifndef TAVRIN_DATAPORT_PORTTRANSPORT_H
#define TAVRIN_DATAPORT_PORTTRANSPORT_H

#include "middleware/base/InternalHeader.h"

#include <memory>
#include <string>
#include <vector>

#include <SDOPackage.hh>

#include "dataport/buffer/BufferBase.h"
#include "dataport/port/PushRequest.h"
#include "middleware/connection/ConnectionSettings.h"
#include "middleware/connection/InPortProvider.h"
#include "middleware/connection/LocalInPorts.h"
#include "middleware/connection/OutPortConsumer.h"
#include "middleware/connection/OutPortProvider.h"
#include "middleware/connection/PublisherBase.h"
#include "middleware/connection/PublisherContext.h"
#include "middleware/connection/PublisherFactory.h"
#include "middleware/connection/PublisherWaker.h"

namespace RTC {

// One transport as the data ports of sample type T see it: the interfaces
// it adds to a port, and the connections of its interface types. The port
// objects hold one of each transport listed in PortTransports and name
// none of them; a transport registers its interface types (InterfaceTypes)
// where it is compiled.
//
// Providers are servants, given up with release(); consumers and
// publishers are owned by the caller. Every method may return null where
// the transport has nothing of that kind for T.
//
// Threads: the port's constructor calls the provider methods; the
// connection methods run on the ORB threads of the port's connection
// hooks, which the port serialises.
template <class T>
class PortTransport {
 public:
  virtual ~PortTransport() = default;

  // The interface types (names as registered) that this transport serves
  // for T, pushed into in-ports and pushed from out-ports / pulled.
  virtual std::vector<std::string> pushTypes() const = 0;
  virtual std::vector<std::string> pullTypes() const = 0;
  // Whether `type` is one of this transport's, served for T or not: the
  // transport then says why it cannot carry T (see newPublisher).
  virtual bool knows(const std::string& type) const = 0;
  // Adds what peers and tools need to know of this transport to a port's
  // profile (nothing, unless the transport says otherwise).
  virtual void describePort(SDOPackage::NVList&) {}

  // In-port side: the provider peers push into, and a consumer that pulls
  // from a peer's out-port for one pull connection (subscribed, or null
  // with `reason`).
  virtual InPortProvider* newInPortProvider(BufferBase<T>& buffer) = 0;
  virtual std::unique_ptr<OutPortConsumer> newPullConsumer(BufferBase<T>& buffer,
                                                           const SDOPackage::NVList& properties,
                                                           std::string& reason) = 0;
  // Whether a connection's properties lead to `provider` (one of this
  // transport's, made above), for the table of this process's in-ports.
  virtual LocalInPorts::LeadsHere leadsTo(InPortProvider& provider) = 0;

  // Out-port side: the provider peers pull from, and the publisher of one
  // push connection of one of this transport's types (null with `reason`).
  virtual OutPortProvider* newOutPortProvider(BufferBase<T>& buffer) = 0;
  virtual std::shared_ptr<PublisherBase> newPublisher(BufferBase<T>& buffer,
                                                      const PushRequest& request,
                                                      std::string& reason) = 0;
};

}  // namespace RTC

#endif
