/*
 * Decides whether a CORBA object is gone by making one _non_existent() call and sorting the ways
 * it can end. A refused connection says little by itself, so probe() then has onLoopbackOnly()
 * decode the addresses in the reference itself, which needs no further call to the object. Where
 * doubt remains, the verdict is Unknown.
 */
#include "tools/flowctl/client/ObjectLiveness.h"

#include <omniORB4/minorCode.h>
#include <omniORB4/omniIOR.h>

namespace flowctl {

namespace {

bool isLoopback(const std::string& host) {
  return host.rfind("127.", 0) == 0 || host == "::1" || host == "localhost" ||
         host.rfind("::ffff:127.", 0) == 0;
}

}  // namespace

bool ObjectLiveness::onLoopbackOnly(CORBA::Object_ptr object) {
  if (CORBA::is_nil(object)) return false;
  // `any` keeps a reference without an IIOP profile from passing: `all` would still be true after
  // a loop that checked nothing.
  bool any = false;
  bool all = true;
  omniIOR* ior = object->_PR_getobj()->_getIOR();
  try {
    const IOP::TaggedProfileList& profiles = ior->iopProfiles();
    for (CORBA::ULong i = 0; i < profiles.length(); ++i) {
      if (profiles[i].tag != IOP::TAG_INTERNET_IOP) continue;
      IIOP::ProfileBody body;
      IIOP::unmarshalProfile(profiles[i], body);
      any = true;
      all = all && isLoopback(static_cast<const char*>(body.address.host));
      // The ORB tries the alternate addresses too.
      for (CORBA::ULong c = 0; c < body.components.length(); ++c) {
        if (body.components[c].tag != IOP::TAG_ALTERNATE_IIOP_ADDRESS) continue;
        cdrEncapsulationStream stream(body.components[c].component_data.get_buffer(),
                                      body.components[c].component_data.length(), 1);
        CORBA::String_var host = stream.unmarshalRawString();
        all = all && isLoopback(host.in());
      }
    }
  } catch (...) {
    all = false;  // a profile that does not decode is not known to be local
  }
  // _getIOR() hands over a counted reference; the catch-all above lets control reach this release
  // even when a profile fails to decode.
  ior->release();
  return any && all;
}

ObjectLiveness::Verdict ObjectLiveness::probe(CORBA::Object_ptr object) {
  if (CORBA::is_nil(object)) return {State::Gone, "a nil reference"};
  try {
    if (object->_non_existent()) return {State::Gone, "no such object (OBJECT_NOT_EXIST)"};
    return {State::Alive, ""};
  } catch (const CORBA::OBJECT_NOT_EXIST&) {
    return {State::Gone, "no such object (OBJECT_NOT_EXIST)"};
  } catch (const CORBA::TRANSIENT& e) {
    if (e.minor() == omni::TRANSIENT_ConnectFailed && onLoopbackOnly(object))
      return {State::Gone, "nothing listens at its loopback address any more"};
    return {State::Unknown, "does not answer (TRANSIENT)"};
  } catch (const CORBA::SystemException& e) {
    return {State::Unknown, std::string("failed with ") + e._name()};
  }
}

}  // namespace flowctl
