/*
 * Turns port references into names a user can recognise. describe() asks a port and its owner for
 * their profiles, then looks the owner up in components(), a walk of the naming tree whose result
 * is kept as long as the directory lives. bindings() makes the same walk afresh on each call,
 * without contacting the bound objects. The static functions work on references and connection
 * profiles alone and need no session.
 */
#include "tools/flowctl/client/PeerDirectory.h"

#include <omniORB4/CORBA.h>
#include <omniORB4/omniIOR.h>

#include "middleware/base/NVUtil.h"

namespace flowctl {

std::string PeerDirectory::Peer::text() const {
  std::string out = gone ? "a port" : component + ":" + port;
  if (!host.empty()) out += " on " + host;
  if (!pid.empty()) out += " pid " + pid;
  return out;
}

std::string PeerDirectory::hostOf(CORBA::Object_ptr object) {
  if (CORBA::is_nil(object)) return "";
  std::string host;
  omniIOR* ior = object->_PR_getobj()->_getIOR();
  const IOP::TaggedProfileList& profiles = ior->iopProfiles();
  for (CORBA::ULong i = 0; i < profiles.length() && host.empty(); ++i) {
    if (profiles[i].tag != IOP::TAG_INTERNET_IOP) continue;
    IIOP::ProfileBody body;
    IIOP::unmarshalProfile(profiles[i], body);
    host = static_cast<const char*>(body.address.host);
  }
  ior->release();
  return host;
}

std::string PeerDirectory::keyOf(CORBA::Object_ptr object) {
  if (CORBA::is_nil(object)) return "";
  std::string key;
  omniIOR* ior = object->_PR_getobj()->_getIOR();
  const IOP::TaggedProfileList& profiles = ior->iopProfiles();
  for (CORBA::ULong i = 0; i < profiles.length(); ++i) {
    if (profiles[i].tag != IOP::TAG_INTERNET_IOP) continue;
    IIOP::ProfileBody body;
    IIOP::unmarshalProfile(profiles[i], body);
    key = std::string(static_cast<const char*>(body.address.host)) + ":" +
          std::to_string(body.address.port) + "/";
    static const char* hex = "0123456789abcdef";
    for (CORBA::ULong k = 0; k < body.object_key.length(); ++k) {
      // Object keys are raw bytes, so each one becomes two hex digits: 0x4f gives "4" from its
      // high half and "f" from its low half.
      key += hex[body.object_key[k] >> 4];
      key += hex[body.object_key[k] & 15];
    }
    break;
  }
  ior->release();
  return key;
}

std::vector<RTC::PortService_ptr> PeerDirectory::otherEnds(
    const RTC::ConnectorProfile& connection, RTC::PortService_ptr self) {
  std::vector<RTC::PortService_ptr> ends;
  for (CORBA::ULong k = 0; k < connection.ports.length(); ++k) {
    RTC::PortService_ptr port = connection.ports[k];
    try {
      if (!CORBA::is_nil(port) && port->_is_equivalent(self)) continue;
    } catch (const CORBA::SystemException&) {
      continue;  // cannot tell: not taken for a peer
    }
    // Not duplicated, so the caller must not release it. Nil ports arrive here too, because the
    // test above skips the comparison for them.
    ends.push_back(port);
  }
  return ends;
}

// Unlike in otherEnds(), a CORBA exception from the comparison goes on to the caller.
bool PeerDirectory::holds(const RTC::ConnectorProfile& connection, RTC::PortService_ptr port) {
  for (CORBA::ULong i = 0; i < connection.ports.length(); ++i)
    if (!CORBA::is_nil(connection.ports[i]) && connection.ports[i]->_is_equivalent(port))
      return true;
  return false;
}

std::vector<std::pair<std::string, RTC::RTObject_var>> PeerDirectory::bindings() {
  std::vector<std::pair<std::string, RTC::RTObject_var>> out;
  walk("", 0, false, out);
  return out;
}

void PeerDirectory::walk(const std::string& path, int depth, bool answering,
                         std::vector<std::pair<std::string, RTC::RTObject_var>>& out) {
  // The root is depth 0, so contexts are listed down to depth 8; one bound inside itself adds its
  // entries again at each level until then.
  if (depth > 8) return;  // a context bound inside itself
  std::vector<RTC::NamingService::Entry> entries;
  try {
    entries = m_session.naming().list(path);
  } catch (...) {
    return;  // no naming service: names fall back to instance names
  }
  for (const auto& entry : entries) {
    if (entry.isContext) {
      walk(entry.path, depth + 1, answering, out);
      continue;
    }
    try {
      CORBA::Object_var obj = m_session.naming().resolve(entry.path);
      if (!answering) {
        // Taken as what its name says: narrowing could ask the object.
        RTC::RTObject_var rtc = RTC::RTObject::_unchecked_narrow(obj);
        if (!CORBA::is_nil(rtc)) out.emplace_back(entry.path, rtc);
        continue;
      }
      RTC::RTObject_var rtc = RTC::RTObject::_narrow(obj);
      if (!CORBA::is_nil(rtc) && !rtc->_non_existent())
        out.emplace_back(entry.path, rtc);
    } catch (...) {
      // a stale binding names nothing that answers
    }
  }
}

const std::vector<std::pair<std::string, RTC::RTObject_var>>& PeerDirectory::components() {
  if (!m_walked) {
    // Set before the walk, so the tree is read once even if the naming service fails. Whatever was
    // found by then stays the answer, and later bindings are not picked up.
    m_walked = true;
    walk("", 0, true, m_components);
  }
  return m_components;
}

PeerDirectory::Peer PeerDirectory::describe(RTC::PortService_ptr port) {
  Peer peer;
  if (CORBA::is_nil(port)) {
    peer.gone = true;
    return peer;
  }
  // These two come from the reference and are set before the calls that may fail, so a gone port
  // still has them.
  peer.ior = m_session.toString(port);
  peer.host = hostOf(port);
  try {
    RTC::PortProfile_var profile = port->get_port_profile();
    std::string name = static_cast<const char*>(profile->name);
    if (!CORBA::is_nil(profile->owner)) {
      RTC::ComponentProfile_var owner = profile->owner->get_component_profile();
      const std::string instance = static_cast<const char*>(owner->instance_name);
      // "Tavrin1.in" owned by "Tavrin1" loses its first 8 characters and becomes "in". Testing
      // with the dot keeps "Tavrin1" from matching "Tavrin10.in".
      if (!instance.empty() && name.rfind(instance + ".", 0) == 0) name.erase(0, instance.size() + 1);
      // The instance name stands unless a binding of the owner is found below; with several
      // bindings, the first in the tree's order wins.
      peer.component = instance;
      peer.instance = instance;
      for (const auto& [path, rtc] : components())
        if (rtc->_is_equivalent(profile->owner)) {
          peer.component = path;
          break;
        }
      peer.pid = NVUtil::toString(owner->properties, "process_id");
    }
    peer.port = name;
  } catch (const CORBA::SystemException&) {
    peer.gone = true;
  }
  return peer;
}

}  // namespace flowctl
