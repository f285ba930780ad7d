/*
 * Carries a component from construction to its end and answers the CORBA calls made on it. Ports
 * are registered first, activateObject() then makes the object references and hands the
 * component's own to those ports, and initialize() runs onInitialize before it starts the timers
 * and the execution context. Hooks are called through runHook(), which turns exceptions into
 * return codes. ORB threads read the ports and the registered name while other threads may change
 * them, so each has its own mutex. shutdownComponent() takes everything down in a fixed order, and
 * atomic flags keep finalize() and shutdownComponent() from both running onFinalize.
 */
#include "middleware/runtime/RTObject_impl.h"

#include <algorithm>
#include <chrono>
#include <exception>

#include "middleware/base/CallTimeout.h"
#include "middleware/base/Logger.h"
#include "middleware/runtime/Manager.h"
#include "middleware/base/NVUtil.h"
#include "middleware/naming/NamingService.h"
#include "middleware/base/ObjectKeys.h"
#include "middleware/runtime/PeriodicExecutionContext.h"
#include "middleware/connection/PortBase.h"
#include "middleware/base/ReturnCode.h"
#include "middleware/base/ServantRelease.h"
#include "middleware/runtime/ParameterServant.h"
#include "middleware/runtime/ParameterSet.h"
#include "middleware/runtime/TimerSet.h"

namespace RTC {

// There is no default case, so a compiler that checks switches can report an enumerator left out
// here. The text after the switch serves only values outside the enumeration.
const char* toString(Hook hook) {
  switch (hook) {
    case Hook::Initialize: return "onInitialize";
    case Hook::Finalize: return "onFinalize";
    case Hook::Startup: return "onStartup";
    case Hook::Shutdown: return "onShutdown";
    case Hook::Activated: return "onActivated";
    case Hook::Deactivated: return "onDeactivated";
    case Hook::Execute: return "onExecute";
    case Hook::Aborting: return "onAborting";
    case Hook::Error: return "onError";
    case Hook::Reset: return "onReset";
    case Hook::StateUpdate: return "onStateUpdate";
    case Hook::RateChanged: return "onRateChanged";
  }
  return "hook";
}

RTObject_impl::RTObject_impl(Manager* manager)
    : m_pManager(manager), m_objref(::RTC::RTObject::_nil()),
      m_parameters(new ParameterSet), m_timers(new TimerSet("component")) {
  // The servant is given references to both objects, so they must exist before it and must not be
  // replaced while it lives.
  m_parameterServant = new ParameterServant(*m_parameters, *m_timers);
}

RTObject_impl::~RTObject_impl() {
  // A component deleted without being ended still stops its timers before
  // the members their callbacks use go.
  m_timers->stop();
  // Gives back the reference attachContext() took. shutdownComponent() leaves it in place, so the
  // context outlives that call.
  if (m_ec != nullptr) m_ec->_remove_ref();
  m_parameterServant->_remove_ref();
}

// The defaults must report success: initialize() stops at any other code, so a component without
// an onInitialize of its own could not start otherwise.
ReturnCode_t RTObject_impl::onInitialize() { return RTC_OK; }
ReturnCode_t RTObject_impl::onFinalize() { return RTC_OK; }
ReturnCode_t RTObject_impl::onStartup(int) { return RTC_OK; }
ReturnCode_t RTObject_impl::onShutdown(int) { return RTC_OK; }
ReturnCode_t RTObject_impl::onActivated(int) { return RTC_OK; }
ReturnCode_t RTObject_impl::onDeactivated(int) { return RTC_OK; }
ReturnCode_t RTObject_impl::onExecute(int) { return RTC_OK; }
ReturnCode_t RTObject_impl::onAborting(int) { return RTC_OK; }
ReturnCode_t RTObject_impl::onError(int) { return RTC_OK; }
ReturnCode_t RTObject_impl::onReset(int) { return RTC_OK; }
ReturnCode_t RTObject_impl::onStateUpdate(int) { return RTC_OK; }
ReturnCode_t RTObject_impl::onRateChanged(int) { return RTC_OK; }

ReturnCode_t RTObject_impl::runHook(Hook hook, int ec_id) {
  // Stays RTC_ERROR if the value matches no case, so an unknown hook is not taken for a success.
  ReturnCode_t rc = RTC_ERROR;
  try {
    switch (hook) {
      // Initialize and Finalize take no context id, so ec_id has no effect on them.
      case Hook::Initialize: rc = onInitialize(); break;
      case Hook::Finalize: rc = onFinalize(); break;
      case Hook::Startup: rc = onStartup(ec_id); break;
      case Hook::Shutdown: rc = onShutdown(ec_id); break;
      case Hook::Activated: rc = onActivated(ec_id); break;
      case Hook::Deactivated: rc = onDeactivated(ec_id); break;
      case Hook::Execute: rc = onExecute(ec_id); break;
      case Hook::Aborting: rc = onAborting(ec_id); break;
      case Hook::Error: rc = onError(ec_id); break;
      case Hook::Reset: rc = onReset(ec_id); break;
      case Hook::StateUpdate: rc = onStateUpdate(ec_id); break;
      case Hook::RateChanged: rc = onRateChanged(ec_id); break;
    }
  } catch (const std::exception& e) {
    Logger::error(m_instanceName + ": " + toString(hook) + " threw: " + e.what());
    return RTC_ERROR;
  } catch (...) {
    Logger::error(m_instanceName + ": " + toString(hook) + " threw an exception");
    return RTC_ERROR;
  }
  // A hook that returns a failure by itself is logged as information, while one that throws is
  // logged as an error. The caller gets the hook's own code unchanged in the first case.
  if (rc != RTC_OK)
    Logger::info(m_instanceName + ": " + toString(hook) + " returned " + RTC::toString(rc));
  return rc;
}

// The lock is held from the name check to the insertion, so two threads cannot both add the same
// name. On false the port has been neither activated nor stored, and it stays with the caller.
bool RTObject_impl::registerPort(PortBase& port) {
  std::lock_guard<std::mutex> lock(m_portsMutex);
  for (PortBase* existing : m_ports)
    if (std::string(existing->getName()) == port.getName()) return false;
  port.activateObject();
  // Before activation there is no reference to pass on yet; activateObject() then sets the owner
  // of the ports gathered so far.
  if (!CORBA::is_nil(m_objref)) port.setOwner(m_objref);
  m_ports.push_back(&port);
  return true;
}

void RTObject_impl::setInstanceName(const std::string& name) {
  // The name is kept in three places that must agree: here for log lines and the profile, in the
  // timers for their error messages, and in the property tree.
  m_instanceName = name;
  m_timers->setOwner(name);
  m_properties.setProperty("instance_name", name);
}

void RTObject_impl::setRegisteredName(const std::string& path) {
  // The profile is read on ORB threads, possibly while the name is being set.
  std::lock_guard<std::mutex> lock(m_registeredMutex);
  m_registeredName = path;
}

const std::string& RTObject_impl::getTypeName() const {
  return m_properties.getProperty("type_name");
}

// Only the keys are remembered in order; get_component_profile() looks up their values afresh, so
// a property changed later shows its new value. A second call replaces the key list but leaves
// properties copied earlier in the tree.
void RTObject_impl::setProfile(const Properties& profile,
                               const std::vector<std::string>& profileKeys) {
  for (const auto& key : profileKeys) m_properties.setProperty(key, profile.getProperty(key));
  m_profileKeys = profileKeys;
}

RTObject_ptr RTObject_impl::activateObject() {
  // A second call finds the reference set and returns it without activating anything again.
  if (CORBA::is_nil(m_objref)) {
    // _this() gives the most derived interface's reference.
    CORBA::Object_var random = ObjectKeys::activate(this);
    // If ObjectKeys gives nil, _this() supplies the reference instead. The local holder releases
    // its own reference at the end of the block, which is why m_objref takes a duplicate.
    DataFlowComponent_var ref =
        CORBA::is_nil(random) ? _this() : ::RTC::DataFlowComponent::_narrow(random);
    m_objref = ::RTC::RTObject::_duplicate(ref.in());
    CORBA::Object_var service = ObjectKeys::activate(m_parameterServant);
    // Both branches yield a reference the caller must release, and m_parameterRef takes that duty
    // over. _retn() keeps `service` from releasing it too.
    m_parameterRef = CORBA::is_nil(service)
                         ? CORBA::Object_ptr(m_parameterServant->_this())
                         : service._retn();
    std::lock_guard<std::mutex> lock(m_portsMutex);
    for (PortBase* port : m_ports) port->setOwner(m_objref);
  }
  return m_objref.in();
}

RTObject_ptr RTObject_impl::getObjRef() const { return m_objref.in(); }

void RTObject_impl::attachContext(PeriodicExecutionContext* ec) {
  // The new reference is taken before the old one is dropped, so attaching the same context again
  // cannot free it in between. Null just lets go of the current context.
  if (ec != nullptr) ec->_add_ref();
  if (m_ec != nullptr) m_ec->_remove_ref();
  m_ec = ec;
}

ReturnCode_t RTObject_impl::initialize() {
  if (m_initialized) return PRECONDITION_NOT_MET;
  // A failing hook leaves m_initialized false with nothing started, so initialize() can be called
  // again.
  const ReturnCode_t rc = runHook(Hook::Initialize);
  if (rc != RTC_OK) return rc;
  m_initialized = true;
  // Timers and context start only after onInitialize has succeeded, so neither runs against a
  // component that is half set up.
  m_timers->start();
  if (m_ec != nullptr) {
    m_ec->componentInitialized();
    m_ec->start();
  }
  return RTC_OK;
}

ReturnCode_t RTObject_impl::finalize() {
  // While an execution context runs the component it is not to be
  // finalised; exit() stops the context first.
  if (m_ec != nullptr && m_ec->is_running()) return PRECONDITION_NOT_MET;
  // The order of the two tests matters: on a component not yet initialised the exchange is not
  // reached, so m_finalized stays false and a later finalize() can still run the hook.
  if (!m_initialized || m_finalized.exchange(true)) return PRECONDITION_NOT_MET;
  return runHook(Hook::Finalize);
}

ReturnCode_t RTObject_impl::exit() {
  // Only the first call passes the request to the manager; later ones report success and do
  // nothing. Nothing is stopped here, but is_alive() answers false from now on.
  if (m_exitRequested.exchange(true)) return RTC_OK;
  Logger::info(m_instanceName + ": exit requested");
  if (m_pManager != nullptr) m_pManager->requestDelete(this);
  return RTC_OK;
}

CORBA::Boolean RTObject_impl::is_alive(ExecutionContext_ptr exec_context) {
  if (m_exitRequested || m_ec == nullptr || CORBA::is_nil(exec_context)) return false;
  try {
    // Comparing references can itself raise a CORBA system exception, which counts as not alive.
    return m_ec->getObjRef()->_is_equivalent(exec_context);
  } catch (const CORBA::SystemException&) {
    return false;
  }
}

ExecutionContext_ptr RTObject_impl::get_context(ExecutionContextHandle_t handle) {
  // A component has at most one context, and its handle is 0. The result is duplicated because a
  // CORBA caller releases what it receives.
  if (handle != 0 || m_ec == nullptr) return ExecutionContext::_nil();
  return ExecutionContext::_duplicate(m_ec->getObjRef());
}

ExecutionContextList* RTObject_impl::get_owned_contexts() {
  // The holder frees the list if anything below throws, and _retn() hands it to the caller.
  // Without a context the list is empty, not null.
  ExecutionContextList_var list = new ExecutionContextList;
  if (m_ec != nullptr) {
    list->length(1);
    list[0] = ExecutionContext::_duplicate(m_ec->getObjRef());
  }
  return list._retn();
}

ComponentProfile* RTObject_impl::get_component_profile() {
  // The properties are built in this order: the registered profile's keys, the component's own
  // entries, the registered name, the parameters' service, the parameters, the timers.
  ComponentProfile_var profile = new ComponentProfile;
  profile->instance_name = CORBA::string_dup(m_instanceName.c_str());
  profile->type_name = CORBA::string_dup(m_properties.getProperty("type_name").c_str());
  profile->description = CORBA::string_dup(m_properties.getProperty("description").c_str());
  profile->version = CORBA::string_dup(m_properties.getProperty("version").c_str());
  profile->vendor = CORBA::string_dup(m_properties.getProperty("vendor").c_str());
  profile->category = CORBA::string_dup(m_properties.getProperty("category").c_str());
  for (const auto& key : m_profileKeys)
    NVUtil::appendString(profile->properties, key.c_str(), m_properties.getProperty(key).c_str());
  {
    // The entries are gathered aside first, so an override that throws halfway leaves none of them
    // in the profile.
    std::vector<std::pair<std::string, std::string>> added;
    try {
      addProfileProperties(added);
    } catch (...) {
      // A component's figures are optional; the profile goes out without them.
      added.clear();
    }
    for (const auto& [key, value] : added)
      NVUtil::appendString(profile->properties, key.c_str(), value.c_str());
  }
  {
    std::lock_guard<std::mutex> lock(m_registeredMutex);
    if (!m_registeredName.empty())
      NVUtil::appendString(profile->properties, NamingService::kRegisteredAs,
                           m_registeredName.c_str());
  }
  // The parameters' service, the parameters and the timers, after the
  // registered profile and the naming entry.
  if (!CORBA::is_nil(m_parameterRef)) {
    // Grows the sequence by one and fills the new last place: with 5 entries the length becomes 6
    // and the new one is at index 5.
    const CORBA::ULong n = profile->properties.length();
    profile->properties.length(n + 1);
    profile->properties[n].name = "parameters.service";
    profile->properties[n].value <<= m_parameterRef.in();
  }
  m_parameters->appendProfile(profile->properties);
  const TavrinConf::TimerInfoList timers = ParameterServant::timerList(*m_timers);
  // A component without timers has no "timers" entry at all.
  if (timers.length() > 0) {
    const CORBA::ULong n = profile->properties.length();
    profile->properties.length(n + 1);
    profile->properties[n].name = "timers";
    profile->properties[n].value <<= timers;
  }
  // Taken only now, so addProfileProperties() above has run without this lock.
  std::lock_guard<std::mutex> lock(m_portsMutex);
  profile->port_profiles.length(static_cast<CORBA::ULong>(m_ports.size()));
  for (CORBA::ULong i = 0; i < m_ports.size(); ++i) {
    PortProfile_var port = m_ports[i]->get_port_profile();
    // The assignment copies the profile deeply; the holder frees the port's original at the end of
    // each pass.
    profile->port_profiles[i] = port.in();
  }
  return profile._retn();
}

PortServiceList* RTObject_impl::get_ports() {
  // After shutdownComponent() has taken the ports away, this gives an empty list.
  std::lock_guard<std::mutex> lock(m_portsMutex);
  PortServiceList_var list = new PortServiceList;
  list->length(static_cast<CORBA::ULong>(m_ports.size()));
  for (CORBA::ULong i = 0; i < m_ports.size(); ++i)
    list[i] = ::RTC::PortService::_duplicate(m_ports[i]->getPortRef());
  return list._retn();
}

void RTObject_impl::shutdownComponent() {
  // No tick once the component is being ended.
  m_timers->stop();
  if (m_ec != nullptr) {
    // An active context is deactivated while it still runs, and only then stopped.
    if (m_ec->state() == ACTIVE_STATE) m_ec->deactivate();
    if (m_ec->is_running()) m_ec->stop();
  }
  // Runs with timers and context already stopped. The exchange skips the hook if finalize() has
  // run it, and a component that was never initialised is not finalised.
  if (m_initialized && !m_finalized.exchange(true)) runHook(Hook::Finalize);

  std::vector<PortBase*> ports;
  {
    std::lock_guard<std::mutex> lock(m_portsMutex);
    // Moving the list out lets the slow steps below run without the mutex, and a peer asking for
    // the ports meanwhile gets an empty list instead of waiting.
    ports.swap(m_ports);
  }
  // What the component wrote reaches its subscribers before they are let
  // go: a connection that still has samples out is waited for, each within
  // the call time-out (its end then sends or counts what is left).
  const auto flushDeadline = std::chrono::steady_clock::now() + CallTimeout::get();
  for (PortBase* port : ports) {
    // The deadline is common to all ports. With a time-out of 2000 ms, a first port that takes
    // 1500 ms leaves 500 ms for the second; once the time is used up, the clamp passes 0 instead
    // of a negative wait.
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        flushDeadline - std::chrono::steady_clock::now());
    port->flushConnections(std::max(left, std::chrono::milliseconds(0)));
  }
  // Connections first, so no publisher thread or pull runs any more; then
  // every servant leaves the POA before any is freed, so that a request to
  // one port cannot reach another that is already gone.
  for (PortBase* port : ports) port->disconnectAllForShutdown();
  for (PortBase* port : ports) port->deactivate();
  deactivateServant(this, m_objref.in());
  if (!CORBA::is_nil(m_parameterRef)) deactivateServant(m_parameterServant, m_parameterRef.in());
  if (m_ec != nullptr) {
    // The context lets go of the component before its own object is deactivated; the reference
    // held on it is dropped in the destructor.
    m_ec->detachComponent();
    deactivateServant(m_ec, m_ec->getObjRef());
  }
  for (PortBase* port : ports) port->release();
  if (!waitServantDrained(this) || !waitServantDrained(m_parameterServant))
    Logger::warning(m_instanceName + " still serves a request after 10 s");
}

}  // namespace RTC
