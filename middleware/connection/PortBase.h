#ifndef TAVRIN_MIDDLEWARE_PORTBASE_H
#define TAVRIN_MIDDLEWARE_PORTBASE_H

#include "middleware/base/InternalHeader.h"

#include <chrono>
#include <cstddef>
#include <mutex>
#include <string>

#include <RTC.hh>

namespace RTC {

// A component's port as a CORBA object: its profile, its connections, and
// the protocol that makes and ends a connection between ports in any
// number of processes.
//
// connect() on any port of a connection fills in the id and the default
// properties, checks them, and then runs notify_connect() along the
// profile's ports in order. Each port publishes its interfaces into the
// profile, passes it to the next port, and once that one has answered,
// subscribes to what the others published and records the connection. A
// port that fails undoes its own part and reports the failure back along
// the chain, which undoes the rest, so no port is left half-connected.
// disconnect() runs notify_disconnect() along the ports the same way.
//
// Threads: the CORBA operations run on ORB threads, any number at once.
// m_mutex guards the connector profiles and is never held across a remote
// call or a derived class's hook. The hooks of one connection are called in
// order (publish, subscribe, unsubscribe) but hooks of different
// connections may run at the same time.
class PortBase : public virtual POA_RTC::PortService,
                 public virtual PortableServer::RefCountServantBase {
 public:
  explicit PortBase(const char* name);
  ~PortBase() override;

  PortBase(const PortBase&) = delete;
  PortBase& operator=(const PortBase&) = delete;

  // CORBA operations.
  PortProfile* get_port_profile() override;
  ConnectorProfileList* get_connector_profiles() override;
  ReturnCode_t connect(ConnectorProfile& connector_profile) override;
  ReturnCode_t disconnect(const char* connector_id) override;
  ReturnCode_t disconnect_all() override;
  ReturnCode_t notify_connect(ConnectorProfile& connector_profile) override;
  ReturnCode_t notify_disconnect(const char* connector_id) override;

  // Limits against hostile connector profiles. A port hands its whole
  // profile, every connection's profile included, out in one reply, which
  // has to stay under the ORB's message limit (1 MiB by default); so does a
  // component's profile, which carries all its ports' profiles.
  //
  // A connector profile as a caller hands it to connect(): at most
  // kMaxConnectorProperties properties, and at most kMaxConnectorBytes bytes
  // of connector name, id, port references (as marshalled) and property
  // names and values (a value that is no string counts by its marshalled
  // size).
  static constexpr unsigned long kMaxConnectorProperties = 256;
  static constexpr std::size_t kMaxConnectorBytes = 64 * 1024;
  // What connect() and the ports of a connection add to it on the way
  // (defaults, "connector.error", published references): notify_connect()
  // allows that much on top.
  static constexpr unsigned long kAddedConnectorProperties = 32;
  static constexpr std::size_t kAddedConnectorBytes = 16 * 1024;
  // A port keeps at most kMaxConnections connections, whose profiles, as
  // marshalled, plus kConnectionStatsBytes each for the statistics added
  // when they are handed out, take at most kMaxConnectionsBytes: two ports
  // full to the limit still fit in one message with room to spare.
  static constexpr std::size_t kMaxConnections = 1024;
  static constexpr std::size_t kMaxConnectionsBytes = 384 * 1024;
  static constexpr std::size_t kConnectionStatsBytes = 2 * 1024;

  const char* getName() const { return m_name.c_str(); }
  // The port's property list; entries are appended while the port is built.
  SDOPackage::NVList& getProperties() { return m_profile.properties; }

  // Activates the port's CORBA object (once) and returns its reference,
  // not duplicated.
  PortService_ptr activateObject();
  PortService_ptr getPortRef() const { return m_objref.in(); }
  void setOwner(RTObject_ptr owner);

  // Ends every connection of this port on this side only, for shut-down:
  // the peers are told where they can be reached, and never waited on
  // longer than the call time-out.
  void disconnectAllForShutdown();

  // Waits until every sample written into the port before the call has been
  // answered by its subscribers or counted as lost, for at most `timeout`;
  // false when the time-out came first. Ports that push nothing return at
  // once.
  virtual bool flushConnections(std::chrono::milliseconds /*timeout*/) { return true; }

  // Takes the port and its interfaces out of the POA (no new request
  // reaches them), then waits for the requests in flight and drops the
  // creator's references, so the ORB frees each servant once nothing uses
  // it. The port must not be used by its owner afterwards.
  void deactivate();
  void release();

 protected:
  // Hooks for data ports. publishInterfaces() checks the connection's
  // properties and adds what peers need to reach this port's interfaces;
  // its result ends the connection when it is not RTC_OK, before anything
  // of this port has changed. subscribeInterfaces() binds this port's side
  // to what the others published. unsubscribeInterfaces() undoes it; it is
  // called once for every connection subscribeInterfaces() accepted.
  virtual ReturnCode_t publishInterfaces(ConnectorProfile& profile);
  virtual ReturnCode_t subscribeInterfaces(const ConnectorProfile& profile);
  virtual void unsubscribeInterfaces(const ConnectorProfile& profile);
  // Adds what the connection has done ("connector.stats.*") to a copy of
  // its profile that is about to be handed out.
  virtual void addConnectionStats(ConnectorProfile& profile);
  // Takes the interfaces out of the POA, and frees them once drained.
  virtual void deactivateInterfaces();
  virtual void releaseInterfaces();

  // Default properties added by connect() when missing, and checks that
  // every port of a connection applies. Returns RTC_OK or the code to
  // refuse with, and a one-line reason.
  static ReturnCode_t checkConnectorProperties(SDOPackage::NVList& properties,
                                               std::string& reason);

  PortProfile m_profile;

 private:
  ReturnCode_t checkNotLoopingBack(const ConnectorProfile& profile);
  // The id of a connection of this port with the same ports and the same
  // dataport.* settings as `profile` as they take effect (defaults filled
  // in), or "". Marks `profile` with the settings it was given
  // ("connector.given_settings") for later requests.
  std::string identicalConnection(ConnectorProfile& profile);
  // A copy of the connector profiles as recorded, without statistics.
  ConnectorProfileList* connectorProfiles();
  bool findConnection(const std::string& id, ConnectorProfile& out);
  bool eraseConnection(const std::string& id, ConnectorProfile& out);
  long indexIn(const ConnectorProfile& profile);

  const std::string m_name;
  std::mutex m_mutex;  // guards m_profile.connector_profiles and m_profile.owner
  PortService_var m_objref;
  bool m_deactivated = false;
};

}  // namespace RTC

#endif
