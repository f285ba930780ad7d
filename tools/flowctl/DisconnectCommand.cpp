#include "tools/flowctl/DisconnectCommand.h"

#include "middleware/ReturnCode.h"

namespace flowctl {

int DisconnectCommand::run(Session& session) {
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
  const RTC::ReturnCode_t rc =
      session.remote(port.label, [&] { return port.ref->disconnect(m_options.id.c_str()); });
  if (rc == RTC::BAD_PARAMETER)
    throw ToolError::failed(port.label + " has no connection '" + m_options.id +
                            "' (BAD_PARAMETER)");
  if (rc != RTC::RTC_OK)
    throw ToolError::failed(port.label + " refused to end connection '" + m_options.id +
                            "': " + RTC::toString(rc));
  return 0;
}

}  // namespace flowctl
