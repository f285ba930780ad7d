#ifndef TAVRIN_TESTS_CONNECTSUPPORT_H
#define TAVRIN_TESTS_CONNECTSUPPORT_H

// Finding component ports and making connections from a test, through the
// same CORBA operations any peer would use.

#include <string>
#include <utility>
#include <vector>

#include <BasicDataType.hh>
#include <DataPort.hh>
#include <RTC.hh>

#include "middleware/base/NVUtil.h"

namespace conn {

using Props = std::vector<std::pair<std::string, std::string>>;

// Asks each port for its profile, one remote call per port, until a name matches exactly; nil if
// none does. The reference is duplicated because the list releases its own on return.
inline RTC::PortService_ptr findPort(RTC::RTObject_ptr component, const std::string& name) {
  RTC::PortServiceList_var ports = component->get_ports();
  for (CORBA::ULong i = 0; i < ports->length(); ++i) {
    RTC::PortProfile_var profile = ports[i]->get_port_profile();
    if (name == static_cast<const char*>(profile->name))
      return RTC::PortService::_duplicate(ports[i]);
  }
  return RTC::PortService::_nil();
}

// The ports stay the caller's: the profile holds duplicates. The id starts empty and is read back
// after connecting.
inline RTC::ConnectorProfile profile(const std::vector<RTC::PortService_ptr>& ports,
                                     const Props& props) {
  RTC::ConnectorProfile prof;
  prof.name = CORBA::string_dup("test");
  prof.connector_id = CORBA::string_dup("");
  prof.ports.length(static_cast<CORBA::ULong>(ports.size()));
  for (CORBA::ULong i = 0; i < ports.size(); ++i)
    prof.ports[i] = RTC::PortService::_duplicate(ports[i]);
  for (const auto& p : props) NVUtil::appendString(prof.properties, p.first.c_str(), p.second.c_str());
  return prof;
}

// Growing the sequence by one keeps the existing entries. The caller still owns obj.
inline void addObject(RTC::ConnectorProfile& prof, const char* name, CORBA::Object_ptr obj) {
  const CORBA::ULong n = prof.properties.length();
  prof.properties.length(n + 1);
  prof.properties[n].name = CORBA::string_dup(name);
  prof.properties[n].value <<= obj;  // copying insertion
}

// Connects `port` alone and returns the connection id ("" when refused).
inline std::string connect(RTC::PortService_ptr port, RTC::ConnectorProfile& prof,
                           RTC::ReturnCode_t* code = nullptr) {
  const RTC::ReturnCode_t rc = port->connect(prof);
  if (code != nullptr) *code = rc;
  return rc == RTC::RTC_OK ? std::string(prof.connector_id) : std::string();
}

// The in-port's RTC::InPortAny, from a connection with the port alone.
inline RTC::InPortAny_ptr openInPort(RTC::PortService_ptr inPort) {
  RTC::ConnectorProfile prof = profile({inPort}, {{"dataport.dataflow_type", "Push"}});
  if (connect(inPort, prof).empty()) return RTC::InPortAny::_nil();
  CORBA::Object_var obj = NVUtil::findObject(prof.properties, "dataport.corba_any.inport_ref");
  return RTC::InPortAny::_narrow(obj);
}

inline CORBA::Any sample(CORBA::ULong sec, CORBA::ULong nsec, CORBA::Long data) {
  RTC::TimedLong s;
  s.tm.sec = sec;
  s.tm.nsec = nsec;
  s.data = data;
  CORBA::Any any;
  any <<= s;
  return any;
}

}  // namespace conn

#endif
