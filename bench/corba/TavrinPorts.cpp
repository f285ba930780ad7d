/*
 * Drives the component's ports by hand-built connector profiles. The constructor finds both ports
 * once, and each connect method then starts from profile(), adds its own properties and calls
 * connect() on the port. For data going into "in" or pulled from "out", the component's servant
 * reference is read back from the profile after connect(); for pushes from "out", the peer's
 * reference is put into the profile beforehand. Any return code but RTC_OK becomes an exception.
 */
#include "bench/corba/TavrinPorts.h"

#include <stdexcept>

namespace bench {
namespace {

// Grows the list by one and fills the new last slot; entries already there keep their place. Name
// and value are both copied, so the caller's strings need not outlive the call.
void addString(SDOPackage::NVList& list, const char* name, const char* value) {
  const CORBA::ULong n = list.length();
  list.length(n + 1);
  list[n].name = CORBA::string_dup(name);
  list[n].value <<= value;
}

// The table is indexed by the numeric code, so its order must follow the enum: 2 gives
// "BAD_PARAMETER". The unsigned cast turns a negative value into a large one, which the bound
// check also catches.
const char* codeName(RTC::ReturnCode_t rc) {
  static const char* names[] = {"RTC_OK", "RTC_ERROR", "BAD_PARAMETER", "UNSUPPORTED",
                                "OUT_OF_RESOURCES", "PRECONDITION_NOT_MET"};
  const unsigned i = static_cast<unsigned>(rc);
  return i < sizeof(names) / sizeof(names[0]) ? names[i] : "unknown code";
}

// Accepts the bare name or one ending in a dot and that name: "Tavrin0.in" matches "in", while
// "main" does not for lack of the dot. A lone ".in" is refused too, as something must precede the
// suffix.
bool nameMatches(const char* portName, const char* wanted) {
  const std::string name(portName);
  const std::string suffix = std::string(".") + wanted;
  return name == wanted ||
         (name.size() > suffix.size() &&
          name.compare(name.size() - suffix.size(), suffix.size(), suffix) == 0);
}

}  // namespace

TavrinPorts::TavrinPorts(CORBA::Object_ptr component)
    : m_component(RTC::RTObject::_narrow(component)) {
  if (CORBA::is_nil(m_component)) throw std::runtime_error("the object is not an RTObject");
  // Looked up here rather than on first use, so a component lacking either port is refused at
  // construction, even if only the other one would be used.
  m_in = port("in");
  m_out = port("out");
}

RTC::PortService_ptr TavrinPorts::port(const char* name) {
  RTC::PortServiceList_var ports = m_component->get_ports();
  for (CORBA::ULong i = 0; i < ports->length(); ++i) {
    RTC::PortProfile_var prof = ports[i]->get_port_profile();
    // The list releases its own references on return, so the caller gets a duplicate to own; the
    // constructor's _var members take it over. The first matching port wins.
    if (nameMatches(prof->name.in(), name)) return RTC::PortService::_duplicate(ports[i]);
  }
  throw std::runtime_error(std::string("the component has no port \"") + name + "\"");
}

RTC::ConnectorProfile TavrinPorts::profile(RTC::PortService_ptr port, const char* dataflow,
                                           const char* interfaceType) {
  RTC::ConnectorProfile prof;
  prof.name = CORBA::string_dup("bench");
  prof.connector_id = CORBA::string_dup("");
  prof.ports.length(1);
  // The sequence releases its elements when the profile dies, so it needs a reference of its own;
  // without the duplicate the member's reference would be released.
  prof.ports[0] = RTC::PortService::_duplicate(port);
  addString(prof.properties, "dataport.interface_type", interfaceType);
  addString(prof.properties, "dataport.dataflow_type", dataflow);
  addString(prof.properties, "dataport.data_type", "TimedLong");
  return prof;
}

CORBA::Object_ptr TavrinPorts::referenceEntry(const RTC::ConnectorProfile& prof,
                                              const char* key) {
  for (CORBA::ULong i = 0; i < prof.properties.length(); ++i) {
    if (std::string(prof.properties[i].name.in()) != key) continue;
    CORBA::Object_ptr object = CORBA::Object::_nil();
    // An entry with the right name but no object reference in it is passed over, and the search
    // ends in the same exception as a missing key.
    if (prof.properties[i].value >>= CORBA::Any::to_object(object))
      return CORBA::Object::_duplicate(object);
  }
  throw std::runtime_error(std::string("the connected profile holds no \"") + key + "\"");
}

RTC::InPortAny_ptr TavrinPorts::connectPushIntoIn() {
  RTC::ConnectorProfile prof = profile(m_in, "Push");
  addString(prof.properties, "dataport.subscription_type", "Flush");
  const RTC::ReturnCode_t rc = m_in->connect(prof);
  if (rc != RTC::RTC_OK)
    throw std::runtime_error(std::string("connect on \"in\" gave ") + codeName(rc));
  // Must come after connect(), which updates the profile in place; the entry is not among the
  // properties set above.
  CORBA::Object_var object = referenceEntry(prof, "dataport.corba_any.inport_ref");
  RTC::InPortAny_var in = RTC::InPortAny::_narrow(object);
  if (CORBA::is_nil(in)) throw std::runtime_error("\"in\" published no InPortAny");
  // Hands ownership to the caller, who must release the reference or keep it in a _var.
  return in._retn();
}

// The peer's reference has to be in the profile before connect(), as the peer has no port from
// which the component could ask for it. The id is read from the updated profile and copied into
// the returned string before the profile goes away.
std::string TavrinPorts::connectOutToPeer(RTC::InPortAny_ptr peer,
                                          const std::string& subscription) {
  RTC::ConnectorProfile prof = profile(m_out, "Push");
  addString(prof.properties, "dataport.subscription_type", subscription.c_str());
  const CORBA::ULong n = prof.properties.length();
  prof.properties.length(n + 1);
  prof.properties[n].name = CORBA::string_dup("dataport.corba_any.inport_ref");
  prof.properties[n].value <<= peer;  // inserts a copy of the reference
  const RTC::ReturnCode_t rc = m_out->connect(prof);
  if (rc != RTC::RTC_OK)
    throw std::runtime_error(std::string("connect on \"out\" (") + subscription + ") gave " +
                             codeName(rc));
  return prof.connector_id.in();
}

// Takes the same steps as connectPushIntoIn(), but the interface type and the property key must
// both be the batch ones. The caller owns the result.
RTC::InPortAnyBatch_ptr TavrinPorts::connectBatchIntoIn() {
  RTC::ConnectorProfile prof = profile(m_in, "Push", "CORBA_Any_Batch");
  addString(prof.properties, "dataport.subscription_type", "Flush");
  const RTC::ReturnCode_t rc = m_in->connect(prof);
  if (rc != RTC::RTC_OK)
    throw std::runtime_error(std::string("batch connect on \"in\" gave ") + codeName(rc));
  CORBA::Object_var object = referenceEntry(prof, "dataport.corba_any_batch.inport_ref");
  RTC::InPortAnyBatch_var in = RTC::InPortAnyBatch::_narrow(object);
  if (CORBA::is_nil(in)) throw std::runtime_error("\"in\" published no InPortAnyBatch");
  return in._retn();
}

std::string TavrinPorts::connectOutToBatchPeer(RTC::InPortAnyBatch_ptr peer) {
  RTC::ConnectorProfile prof = profile(m_out, "Push", "CORBA_Any_Batch");
  addString(prof.properties, "dataport.subscription_type", "Flush");
  const CORBA::ULong n = prof.properties.length();
  prof.properties.length(n + 1);
  prof.properties[n].name = CORBA::string_dup("dataport.corba_any_batch.inport_ref");
  prof.properties[n].value <<= peer;  // inserts a copy of the reference
  const RTC::ReturnCode_t rc = m_out->connect(prof);
  if (rc != RTC::RTC_OK)
    throw std::runtime_error(std::string("batch connect on \"out\" gave ") + codeName(rc));
  return prof.connector_id.in();
}

// Sets no subscription type, since here the caller fetches the samples. The returned reference is
// the caller's to release.
RTC::OutPortAny_ptr TavrinPorts::connectPullFromOut() {
  RTC::ConnectorProfile prof = profile(m_out, "Pull");
  const RTC::ReturnCode_t rc = m_out->connect(prof);
  if (rc != RTC::RTC_OK)
    throw std::runtime_error(std::string("pull connect on \"out\" gave ") + codeName(rc));
  CORBA::Object_var object = referenceEntry(prof, "dataport.corba_any.outport_ref");
  RTC::OutPortAny_var out = RTC::OutPortAny::_narrow(object);
  if (CORBA::is_nil(out)) throw std::runtime_error("\"out\" published no OutPortAny");
  return out._retn();
}

}  // namespace bench
