#ifndef TAVRIN_TOOLS_FLOWCTL_PORTCONNECTION_H
#define TAVRIN_TOOLS_FLOWCTL_PORTCONNECTION_H

#include <map>
#include <string>
#include <utility>
#include <vector>

#include <RTC.hh>

#include "tools/flowctl/client/PortHandle.h"
#include "tools/flowctl/client/Session.h"

namespace flowctl {

// A connection made through PortService::connect on one port. Commands end
// it with disconnect(); if they do not get that far (a failure on the way),
// it is ended quietly when this object goes away, so that no run leaves a
// connection behind unless it is released.
//
// Threads: main thread only.
class PortConnection {
 public:
  using Properties = std::vector<std::pair<std::string, CORBA::Any>>;

  // Asks `port` to connect `ports` (the port itself first unless the order
  // matters to the caller) with `properties`. Throws ToolError when the port
  // refuses, naming the return code and the "connector.error" it gave, or
  // does not answer.
  PortConnection(Session& session, const PortHandle& port, const std::string& name,
                 const std::vector<RTC::PortService_ptr>& ports, const Properties& properties);
  ~PortConnection();

  PortConnection(const PortConnection&) = delete;
  PortConnection& operator=(const PortConnection&) = delete;

  // The completed profile, as the port returned it.
  const RTC::ConnectorProfile& profile() const { return m_profile; }
  std::string id() const { return static_cast<const char*>(m_profile.connector_id); }

  // The object reference that the connection's properties hold under `key`
  // (caller owns it), or nil when there is none.
  CORBA::Object_ptr reference(const char* key) const;

  // The connection's counters as the port has them now (its
  // "connector.stats.*" entries, by the name after that prefix); empty
  // when the port does not answer or no longer has the connection.
  std::map<std::string, std::string> stats() const;

  // What the port did not deliver on this connection, as one sentence for
  // the tool's standard error ("1200 samples were dropped at
  // Tavrin0.rtc:out: the tool fell behind by a whole queue (1200)"), or ""
  // when it dropped none.
  std::string lossReport() const;

  // Ends the connection now. Throws ToolError when the port refuses.
  void disconnect();

  // Leaves the connection in place for good.
  void release() { m_connected = false; }

  static CORBA::Any stringValue(const std::string& value);
  static CORBA::Any objectValue(CORBA::Object_ptr object);

 private:
  Session& m_session;
  PortHandle m_port;
  RTC::ConnectorProfile m_profile;
  bool m_connected = false;
};

}  // namespace flowctl

#endif
