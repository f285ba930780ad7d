#include "tools/flowctl/client/LocalInPort.h"

#include <algorithm>
#include <cctype>
#include <string>

#include "middleware/base/NVUtil.h"
#include "middleware/base/ObjectKeys.h"

namespace flowctl {

namespace {

// The call time-out an observer's batch connection asks for, ms.
constexpr long kCallTimeoutMs = 250;

// Whether the port's "dataport.interface_type" list names CORBA_Any_Batch.
bool servesBatches(const PortHandle& port) {
  const std::string list = NVUtil::toString(port.profile->properties, "dataport.interface_type");
  std::size_t start = 0;
  while (start <= list.size()) {
    const std::size_t comma = std::min(list.find(',', start), list.size());
    std::string item = list.substr(start, comma - start);
    item.erase(0, item.find_first_not_of(" \t"));
    item.erase(item.find_last_not_of(" \t") + 1);
    if (item == "CORBA_Any_Batch") return true;
    start = comma + 1;
  }
  return false;
}

}  // namespace

LocalInPort::LocalInPort(Session& session)
    : m_poa(session.poa()), m_sink(new SampleSink()) {
  try {
    CORBA::Object_var obj = RTC::ObjectKeys::activate(m_sink.in());
    if (CORBA::is_nil(obj)) {
      m_id = m_poa->activate_object(m_sink.in());
      obj = m_poa->id_to_reference(m_id.in());
    }
    m_ref = RTC::InPortAnyBatch::_narrow(obj);
    CORBA::Object_var factory = session.orb()->resolve_initial_references("DynAnyFactory");
    m_sink->useFactory(DynamicAny::DynAnyFactory::_narrow(factory.in()));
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

PortConnection::Properties LocalInPort::batchProperties(const std::string& dataType) const {
  PortConnection::Properties props = {
      {"dataport.interface_type", PortConnection::stringValue("CORBA_Any_Batch")},
      {"dataport.dataflow_type", PortConnection::stringValue("Push")},
      {"dataport.subscription_type", PortConnection::stringValue("Flush")},
      {"dataport.buffer.full_policy", PortConnection::stringValue("drop_oldest")},
      // The tool's in-port only queues what it gets, so an answer that
      // takes longer means the tool is stopped: the port finds that out
      // within this, instead of the process's call time-out, and then
      // skips the tool at no cost to the writer until it answers again.
      {"dataport.call_timeout", PortConnection::stringValue(std::to_string(kCallTimeoutMs))},
      {"dataport.corba_any_batch.inport_ref", PortConnection::objectValue(m_ref.in())}};
  if (!dataType.empty())
    props.emplace_back("dataport.data_type", PortConnection::stringValue(dataType));
  return props;
}

PortConnection::Properties LocalInPort::observerProperties(const std::string& subscription,
                                                           const PortHandle& port,
                                                           const std::string& fallback) const {
  if (subscription == "batch" || (subscription.empty() && servesBatches(port)))
    return batchProperties(port.dataType);
  return pushProperties(subscription.empty() ? fallback : subscription, port.dataType);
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
