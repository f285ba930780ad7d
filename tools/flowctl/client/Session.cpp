/*
 * Starts the ORB and naming client from the command-line options, and turns user addresses into
 * object references, components and ports. Lookups build on each other: port() with a port name
 * goes through component(), which goes through resolve(), and then ports() reads the profiles to
 * match. Bad input is raised as a usage error, while a lookup that finds nothing is raised as a
 * failure. The object adapter is made on first use by poa(), so a command that serves nothing
 * never activates it.
 */
#include "tools/flowctl/client/Session.h"

#include <cstring>

#include <omniORB4/minorCode.h>

#include "middleware/base/NVUtil.h"
#include "middleware/security/Keystore.h"
#include "middleware/base/ObjectKeys.h"
#include "middleware/base/ReturnCode.h"
#include "middleware/security/SecureTransport.h"

namespace flowctl {

Session::Session(const Options& options) : m_options(options) {
  // Called for its check alone: a malformed naming address is reported before any ORB exists.
  try {
    RTC::NamingService::corbalocFor(options.naming);
  } catch (const RTC::NamingError& e) {
    throw ToolError::usage(e.what());
  }
  // Zero would mean no call limit to omniORB, so a silent peer could hold a call forever.
  if (options.timeoutMs < 1) throw ToolError::usage("--timeout must be at least 1 ms");
  if (options.endpoint.rfind("giop:", 0) != 0)
    throw ToolError::usage("malformed --endpoint '" + options.endpoint +
                           "' (expected giop:tcp:HOST:[PORT])");
  const bool secure = !options.security.empty();
  if (!secure && !options.identity.empty())
    throw ToolError::usage("--identity needs --security DIR");
  std::string endpoint = options.endpoint;
  if (secure) {
    // An empty result means the endpoint has no TLS form. Otherwise the TLS form replaces the
    // given one both in the ORB arguments and in m_options, where poa() reads it for its error
    // message.
    endpoint = RTC::SecureTransport::tlsEndpoint(options.endpoint);
    if (endpoint.empty())
      throw ToolError::usage("--endpoint '" + options.endpoint +
                             "' is not TCP or TLS; --security needs giop:ssl:HOST:[PORT]");
    try {
      RTC::SecureTransport::configure(options.security, options.identity);
    } catch (const RTC::KeystoreError& e) {
      throw ToolError::usage(std::string("--security: ") + e.what());
    }
    m_options.endpoint = endpoint;
  }

  // Both limits at once: a host that drops packets must not hold a connect
  // any longer than a peer that never replies holds a call.
  const std::string ms = std::to_string(options.timeoutMs);
  std::vector<std::string> args = {"flowctl",
                                   "-ORBclientCallTimeOutPeriod", ms,
                                   "-ORBclientConnectTimeOutPeriod", ms,
                                   "-ORBendPoint", endpoint,
                                   // The tool speaks for itself, in one line.
                                   "-ORBtraceLevel", "0"};
  if (secure)
    for (const std::string& arg : RTC::SecureTransport::orbArguments()) args.push_back(arg);
  // These pointers lead into the strings of args, so args must be complete before this loop and
  // outlive ORB_init; adding to it later could move the strings.
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  // The list ends in a null pointer as main's argv does, and argc does not count it.
  argv.push_back(nullptr);
  int argc = static_cast<int>(args.size());
  try {
    m_orb = CORBA::ORB_init(argc, argv.data());
  } catch (const CORBA::SystemException& e) {
    throw ToolError::usage("cannot start the ORB with endpoint '" + options.endpoint + "' (" +
                           e._name() + ")");
  }
  // Its own in-port (echo, hz) takes samples from callers of the keystore
  // with the data permission only, as a component's would.
  if (secure) RTC::SecureTransport::installAccessCheck();
  m_naming = std::make_unique<RTC::NamingService>(m_orb.in(), options.naming, secure);
}

Session::~Session() {
  // References made through the ORB are dropped before the ORB itself is destroyed.
  m_naming.reset();
  m_poa = PortableServer::POA::_nil();
  try {
    if (!CORBA::is_nil(m_orb)) m_orb->destroy();
  } catch (...) {
    // Ending anyway; nothing is left to report to.
  }
}

// Words one failed call for the user, from the most specific cause to the least: a refused
// permission, then a TLS handshake failure, then the kind of CORBA exception. The order matters,
// because a failed handshake also arrives as a plain connection error and would otherwise be
// reported as one of those.
std::string Session::describe(const CORBA::SystemException& e, const std::string& target) const {
  const std::string name = e._name();
  const std::string ms = std::to_string(m_options.timeoutMs);
  if (name == "NO_PERMISSION")
    return target + " refused the call: identity '" +
           (m_options.identity.empty() ? std::string("(none)") : m_options.identity) +
           "' lacks the permission (NO_PERMISSION)";
  if (!m_options.security.empty()) {
    // A TLS handshake that failed shows as a connection that failed; what
    // the handshake said is the better reason.
    const std::string failure = RTC::SecureTransport::takeHandshakeFailure();
    if (failure.rfind(RTC::SecureTransport::kNotAServer, 0) == 0)
      return target + " may not serve here: its certificate lacks the serve permission (" +
             failure.substr(failure.find(": ") + 2) + ")";
    if (failure.rfind("the peer's certificate", 0) == 0)
      return target + " is not of this keystore's authority (" + failure.substr(failure.find(": ") + 2) +
             ")";
    // Without an identity there was no certificate of ours to refuse, so this case must come
    // before the one below.
    if (!failure.empty() && m_options.identity.empty())
      return target + " requires a certificate (give --identity NAME)";
    if (!failure.empty())
      return target + " refused our certificate (" + failure.substr(failure.find(": ") + 2) + ")";
  }
  // omniORB can also report an expired call limit as TRANSIENT with its own minor code, so both
  // forms get the timeout wording. Any other TRANSIENT falls to the next line.
  if (name == "TIMEOUT" ||
      (name == "TRANSIENT" && e.minor() == omni::TRANSIENT_CallTimedout))
    return target + " did not answer within " + ms + " ms";
  if (name == "TRANSIENT") return target + " does not answer (TRANSIENT)";
  if (name == "OBJECT_NOT_EXIST") return target + " no longer exists (OBJECT_NOT_EXIST)";
  if (name == "COMM_FAILURE") return "lost the connection to " + target + " (COMM_FAILURE)";
  return target + " failed with " + name;
}

// The caller owns the result, which is not nil: both unreadable text and a nil reference are
// thrown as usage errors, with `what` naming the kind of input.
CORBA::Object_ptr Session::toObject(const std::string& text, const std::string& what) const {
  CORBA::Object_var obj;
  try {
    obj = m_orb->string_to_object(text.c_str());
  } catch (const CORBA::SystemException&) {
    throw ToolError::usage("malformed " + what + " '" + Address::shorten(text) + "'");
  }
  if (CORBA::is_nil(obj))
    throw ToolError::usage(what + " '" + Address::shorten(text) + "' is a nil reference");
  return obj._retn();
}

std::string Session::toString(CORBA::Object_ptr object) const {
  CORBA::String_var s = m_orb->object_to_string(object);
  return std::string(s.in());
}

CORBA::Object_ptr Session::resolve(const Address& address) {
  if (address.isReference()) {
    // Checked here so that a typo is a usage error, not a lookup failure.
    CORBA::Object_var checked = toObject(address.object(), "object reference");
  }
  try {
    return RTC::resolveObject(m_orb.in(), *m_naming, address.object());
  } catch (const RTC::NamingError& e) {
    // Components register as NAME.rtc; a name given without the ending
    // is the usual slip.
    const std::string name = address.object();
    const auto slash = name.rfind('/');
    // Just the last path step is tested for a dot: "lab.cell/Tavrin0" gives "Tavrin0", so a dot in
    // an outer context does not suppress the hint.
    const std::string last = slash == std::string::npos ? name : name.substr(slash + 1);
    std::string hint;
    if (!address.isReference() && last.find('.') == std::string::npos &&
        std::string(e.what()).find("nothing is bound") != std::string::npos) {
      // The longer name is looked up merely to choose the hint; its object is dropped and the
      // original failure is still thrown.
      try {
        CORBA::Object_var withKind = m_naming->resolve(name + ".rtc");
        hint = " (did you mean " + name + ".rtc? components are bound as NAME.rtc)";
      } catch (const RTC::NamingError&) {
        hint = " (components are bound as NAME.rtc; 'flowctl list' shows the names)";
      }
    }
    throw ToolError::failed(e.what() + hint);
  }
}

RTC::RTObject_ptr Session::component(const Address& address) {
  if (address.hasPort())
    throw ToolError::usage("'" + address.label() + "' names a port; give the component alone (" +
                           address.objectLabel() + ")");
  CORBA::Object_var obj = resolve(address);
  // A _narrow may have to ask the object itself for its type, so it can fail like any remote call
  // and goes through remote().
  RTC::RTObject_var comp =
      remote(address.objectLabel(), [&] { return RTC::RTObject::_narrow(obj.in()); });
  if (CORBA::is_nil(comp))
    throw ToolError::failed("'" + address.objectLabel() +
                            "' is not a component (not an RTC::RTObject)");
  return comp._retn();
}

// Makes one call for the list and one more for each port that is not nil, so a component with 5
// ports costs 6 calls. Nil entries are skipped, and the result can be shorter than the list.
std::vector<PortHandle> Session::ports(RTC::RTObject_ptr component,
                                       const std::string& componentLabel) {
  RTC::PortServiceList_var refs = remote(componentLabel, [&] { return component->get_ports(); });
  std::vector<PortHandle> out;
  for (CORBA::ULong i = 0; i < refs->length(); ++i) {
    PortHandle handle;
    handle.ref = RTC::PortService::_duplicate(refs[i]);
    if (CORBA::is_nil(handle.ref)) continue;
    handle.profile = remote(componentLabel, [&] { return handle.ref->get_port_profile(); });
    handle.label = componentLabel + ":" + static_cast<const char*>(handle.profile->name);
    // A property that the profile does not hold is expected to leave an empty string, which
    // callers read as "not stated".
    handle.portType = NVUtil::toString(handle.profile->properties, "port.port_type");
    handle.dataType = NVUtil::toString(handle.profile->properties, "dataport.data_type");
    out.push_back(std::move(handle));
  }
  return out;
}

// Takes two kinds of address. A bare object reference may itself be a port and is then used
// directly; otherwise the address must name a port, which is looked up among the component's
// ports.
PortHandle Session::port(const Address& address) {
  if (!address.hasPort()) {
    if (address.isReference()) {
      // A port's own reference needs no component around it.
      CORBA::Object_var obj = resolve(address);
      RTC::PortService_var ref =
          remote(address.label(), [&] { return RTC::PortService::_narrow(obj.in()); });
      // A reference to something other than a port falls out of this block to the usage error
      // below.
      if (!CORBA::is_nil(ref)) {
        PortHandle handle;
        handle.profile = remote(address.label(), [&] { return ref->get_port_profile(); });
        handle.ref = ref._retn();
        handle.label = address.label();
        handle.portType = NVUtil::toString(handle.profile->properties, "port.port_type");
        handle.dataType = NVUtil::toString(handle.profile->properties, "dataport.data_type");
        return handle;
      }
    }
    throw ToolError::usage("'" + address.label() + "' names no port; write ADDR:PORT (" +
                           address.label() + ":in)");
  }
  // The object part is parsed again alone because component() refuses an address that has a port.
  Address componentOnly = Address::parse(address.object());
  RTC::RTObject_var comp = component(componentOnly);
  std::vector<PortHandle> all = ports(comp.in(), address.objectLabel());
  // The leading dot keeps partial words from matching: for "out", the name "Tavrin0.out" fits but
  // "Tavrin0.layout" does not. The first port that fits, in the component's order, is taken.
  const std::string suffix = "." + address.port();
  std::string names;
  for (auto& handle : all) {
    const std::string name = static_cast<const char*>(handle.profile->name);
    // Some runtimes name a port "<instance>.<port>"; the short name is
    // what users type.
    if (name == address.port() ||
        (name.size() > suffix.size() &&
         name.compare(name.size() - suffix.size(), suffix.size(), suffix) == 0)) {
      // The user's own spelling replaces the label that ports() built from the full profile name.
      handle.label = address.label();
      return std::move(handle);
    }
    // Names passed over are collected for the error, so a failed search lists each port of the
    // component.
    names += names.empty() ? name : ", " + name;
  }
  throw ToolError::failed(address.objectLabel() + " has no port '" + address.port() + "' (" +
                          (names.empty() ? std::string("it has no ports") : "its ports: " + names) +
                          ")");
}

// Reports the state in the first owned context alone; "-" stands for a component that owns none or
// gives a nil one first.
std::string Session::stateOf(RTC::RTObject_ptr component, const std::string& componentLabel) {
  RTC::ExecutionContextList_var contexts =
      remote(componentLabel, [&] { return component->get_owned_contexts(); });
  if (contexts->length() == 0 || CORBA::is_nil(contexts[0])) return "-";
  // The context is an object of its own, so a failure here is put down to it and not to the
  // component.
  const RTC::LifeCycleState state = remote(componentLabel + "'s execution context", [&] {
    return contexts[0]->get_component_state(component);
  });
  return RTC::toString(state);
}

PortableServer::POA_ptr Session::poa() {
  if (CORBA::is_nil(m_poa)) {
    try {
      CORBA::Object_var obj = m_orb->resolve_initial_references("RootPOA");
      PortableServer::POA_var poa = PortableServer::POA::_narrow(obj);
      PortableServer::POAManager_var manager = poa->the_POAManager();
      // A POA manager starts out holding requests; until it is activated, calls to the tool's
      // servants would wait unanswered.
      manager->activate();
      // The tool's own in-port under keys that cannot be guessed, as a
      // component's (see ObjectKeys).
      if (!m_options.security.empty()) RTC::ObjectKeys::useRandomIds(poa);
      // Stored last, so that a failure above leaves m_poa nil and the next call starts over.
      m_poa = poa._retn();
    } catch (const CORBA::SystemException& e) {
      throw ToolError::failed("cannot serve on endpoint '" + m_options.endpoint + "' (" +
                              e._name() + ")");
    }
  }
  // Each caller gets a reference of its own to release; the session keeps m_poa until it ends.
  return PortableServer::POA::_duplicate(m_poa);
}

}  // namespace flowctl
