/*
 * Serves the tool's own in-port as a CORBA object: construction activates the sink in the
 * session's POA and narrows a reference to it, and destruction withdraws it.
 */
#include "tools/flowctl/LocalInPort.h"

namespace flowctl {

LocalInPort::LocalInPort(Session& session)
    : m_poa(session.poa()), m_sink(new SampleSink()) {
  try {
    m_id = m_poa->activate_object(m_sink.in());
    CORBA::Object_var obj = m_poa->id_to_reference(m_id.in());
    m_ref = RTC::InPortAny::_narrow(obj);
  } catch (const CORBA::Exception& e) {
    throw ToolError::failed(std::string("cannot serve the tool's own in-port (") + e._name() + ")");
  }
}

LocalInPort::~LocalInPort() {
  // Closed before deactivation, so that a put() still coming in drops its sample.
  m_sink->close();
  try {
    m_poa->deactivate_object(m_id.in());
  } catch (const CORBA::Exception&) {
    // Already gone with the POA; nothing is left to serve.
  }
}

}  // namespace flowctl
