#include "tools/flowctl/client/LocalInPort.h"

#include <cctype>

#include "middleware/base/ObjectKeys.h"

namespace flowctl {

LocalInPort::LocalInPort(Session& session)
    : m_poa(session.poa()), m_sink(new SampleSink()) {
  try {
    CORBA::Object_var obj = RTC::ObjectKeys::activate(m_sink.in());
    if (CORBA::is_nil(obj)) {
      m_id = m_poa->activate_object(m_sink.in());
      obj = m_poa->id_to_reference(m_id.in());
    }
    m_ref = RTC::InPortAny::_narrow(obj);
  } catch (const CORBA::Exception& e) {
    throw ToolError::failed(std::string("cannot serve the tool's own in-port (") + e._name() + ")");
  }
}

PortConnection::Properties LocalInPort::pushProperties(const std::string& subscription,
                                                      const std::string& dataType) const {
  std::string type = subscription;
  if (!type.empty()) type[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(type[0])));
  PortConnection::Properties props = {
      {"dataport.interface_type", PortConnection::stringValue("CORBA_Any")},
      {"dataport.dataflow_type", PortConnection::stringValue("Push")},
      {"dataport.subscription_type", PortConnection::stringValue(type)},
      {"dataport.corba_any.inport_ref", PortConnection::objectValue(m_ref.in())}};
  if (!dataType.empty())
    props.emplace_back("dataport.data_type", PortConnection::stringValue(dataType));
  return props;
}

LocalInPort::~LocalInPort() {
  m_sink->close();
  try {
    RTC::ObjectKeys::deactivate(m_sink.in(), m_ref.in());
  } catch (const CORBA::Exception&) {
    // Already gone with the POA; nothing is left to serve.
  }
}

}  // namespace flowctl
