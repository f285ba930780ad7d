/*
 * Ends connections by asking the port that holds them: all at once, those shared with a peer port,
 * or a single one by id. run() picks the path, and a return code other than RTC_OK becomes a
 * ToolError.
 */
#include "tools/flowctl/commands/DisconnectCommand.h"

#include <string>
#include <vector>

#include "middleware/base/ReturnCode.h"
#include "tools/flowctl/client/PeerDirectory.h"

namespace flowctl {

int DisconnectCommand::byPeer(Session& session, const PortHandle& port) {
  // Connection ids hold no ':', addresses of ports do: the peer's port.
  const PortHandle peer = session.port(Address::parse(m_options.id));
  // The matching ids are gathered from the port's profile before the first disconnect, so ending
  // connections cannot disturb the walk through the list.
  std::vector<std::string> ids;
  const RTC::ConnectorProfileList& list = port.profile->connector_profiles;
  for (CORBA::ULong i = 0; i < list.length(); ++i)
    if (PeerDirectory::holds(list[i], peer.ref.in()))
      ids.push_back(static_cast<const char*>(list[i].connector_id));
  if (ids.empty())
    throw ToolError::failed(port.label + " has no connection with " + peer.label);
  for (const std::string& id : ids) {
    const RTC::ReturnCode_t rc =
        session.remote(port.label, [&] { return port.ref->disconnect(id.c_str()); });
    // The first refusal stops the loop: if the second of three ids is refused, the first is
    // already ended and the third is left connected.
    if (rc != RTC::RTC_OK)
      throw ToolError::failed(port.label + " refused to end connection '" + id +
                              "': " + RTC::toString(rc));
  }
  return 0;
}

int DisconnectCommand::run(Session& session) {
  // Equal sides mean both were given or neither was, so this one test refuses both cases.
  if (m_options.all == !m_options.id.empty())
    throw ToolError::usage("disconnect needs a connection ID or --all (one of them)");
  const PortHandle port = session.port(Address::parse(m_options.address));
  if (m_options.all) {
    const RTC::ReturnCode_t rc =
        session.remote(port.label, [&] { return port.ref->disconnect_all(); });
    if (rc != RTC::RTC_OK)
      throw ToolError::failed(port.label + " refused to end its connections: " + RTC::toString(rc));
    return 0;
  }
  if (m_options.id.find(':') != std::string::npos) return byPeer(session, port);
  const RTC::ReturnCode_t rc =
      session.remote(port.label, [&] { return port.ref->disconnect(m_options.id.c_str()); });
  // Told apart from other refusals so that an unknown id gets a message of its own.
  if (rc == RTC::BAD_PARAMETER)
    throw ToolError::failed(port.label + " has no connection '" + m_options.id +
                            "' (BAD_PARAMETER)");
  if (rc != RTC::RTC_OK)
    throw ToolError::failed(port.label + " refused to end connection '" + m_options.id +
                            "': " + RTC::toString(rc));
  return 0;
}

}  // namespace flowctl
