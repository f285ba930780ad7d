#ifndef TAVRIN_MIDDLEWARE_RTOBJECT_IMPL_H
#define TAVRIN_MIDDLEWARE_RTOBJECT_IMPL_H

#include "middleware/base/InternalHeader.h"

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include <RTC.hh>

#include "middleware/base/Properties.h"

namespace RTC {

class Manager;
class PortBase;
class PeriodicExecutionContext;
class ParameterServant;
class ParameterSet;
class TimerSet;

// The lifecycle steps an execution context runs on a component.
enum class Hook {
  Initialize,
  Finalize,
  Startup,
  Shutdown,
  Activated,
  Deactivated,
  Execute,
  Aborting,
  Error,
  Reset,
  StateUpdate,
  RateChanged
};
const char* toString(Hook hook);

// Base of every component: its CORBA object (RTC::DataFlowComponent), its
// property tree, its ports and its lifecycle hooks.
//
// Threads: the hooks run on the thread of the execution context or of the
// call that drives the lifecycle, one at a time (the context serialises
// them). The CORBA operations run on ORB threads. registerPort() is called
// while the derived class is being constructed, before the object is
// activated; the ports list does not change after that until shut-down.
class RTObject_impl : public virtual POA_RTC::DataFlowComponent,
                      public virtual PortableServer::RefCountServantBase {
 public:
  explicit RTObject_impl(Manager* manager);
  virtual ~RTObject_impl();

  RTObject_impl(const RTObject_impl&) = delete;
  RTObject_impl& operator=(const RTObject_impl&) = delete;

  // Lifecycle hooks: succeed and do nothing unless a component overrides
  // them.
  virtual ReturnCode_t onInitialize();
  virtual ReturnCode_t onFinalize();
  virtual ReturnCode_t onStartup(int ec_id);
  virtual ReturnCode_t onShutdown(int ec_id);
  virtual ReturnCode_t onActivated(int ec_id);
  virtual ReturnCode_t onDeactivated(int ec_id);
  virtual ReturnCode_t onExecute(int ec_id);
  virtual ReturnCode_t onAborting(int ec_id);
  virtual ReturnCode_t onError(int ec_id);
  virtual ReturnCode_t onReset(int ec_id);
  virtual ReturnCode_t onStateUpdate(int ec_id);
  virtual ReturnCode_t onRateChanged(int ec_id);
  // Entries the component adds to its profile's properties, asked for
  // every time a peer reads the profile (get_component_profile), on that
  // peer's ORB thread: live figures such as counters belong here. Must not
  // block or throw; adds nothing unless overridden.
  virtual void addProfileProperties(std::vector<std::pair<std::string, std::string>>& out) const {
    (void)out;
  }

  // Runs one hook; an exception from the hook counts as RTC_ERROR and is
  // reported on standard error, never passed on.
  ReturnCode_t runHook(Hook hook, int ec_id = 0);

  // Makes `port` one of the component's ports and activates its object.
  // Ownership passes to the component base, which tears the port down when
  // the component is finalised. False if a port of that name exists.
  bool registerPort(PortBase& port);

  // CORBA operations.
  ReturnCode_t initialize() override;
  ReturnCode_t finalize() override;
  ReturnCode_t exit() override;
  CORBA::Boolean is_alive(ExecutionContext_ptr exec_context) override;
  ExecutionContext_ptr get_context(ExecutionContextHandle_t handle) override;
  ExecutionContextList* get_owned_contexts() override;
  ComponentProfile* get_component_profile() override;
  PortServiceList* get_ports() override;

  // Used by the manager.
  const std::string& getInstanceName() const { return m_instanceName; }
  void setInstanceName(const std::string& name);
  const std::string& getTypeName() const;
  Properties& getProperties() { return m_properties; }
  // Copies the registered profile into the component's property tree;
  // `profileKeys` are the keys the profile lists, in its order.
  void setProfile(const Properties& profile, const std::vector<std::string>& profileKeys);
  Manager* getManager() const { return m_pManager; }
  // The naming-service path the manager registers the component under,
  // published in its profile (NamingService::kRegisteredAs); "" for none.
  void setRegisteredName(const std::string& path);

  // Activates the component's CORBA object and tells the ports their owner.
  RTObject_ptr activateObject();
  RTObject_ptr getObjRef() const;  // not duplicated; nil before activation
  void attachContext(PeriodicExecutionContext* ec);  // takes a reference
  PeriodicExecutionContext* getContext() const { return m_ec; }

  // Ends the component before its deletion: the execution context stops,
  // onFinalize runs, every connection of its ports is ended, every port
  // and provider leaves the POA, calls in flight drain, and the ports are
  // freed. Afterwards no request reaches the component or its members.
  void shutdownComponent();

  bool isInitialized() const { return m_initialized; }

  // The component's declared parameters and its timers. The timers run
  // from its initialisation until it is ended; the parameters' service is
  // activated with the component's object and published in its profile.
  ParameterSet& parameters() { return *m_parameters; }
  TimerSet& timers() { return *m_timers; }

 protected:
  Manager* m_pManager;
  // The component's property tree: the registered profile, the instance
  // name, and whatever the component adds (its ports' nodes).
  Properties m_properties;

 private:
  std::string m_instanceName;
  std::vector<std::string> m_profileKeys;
  mutable std::mutex m_registeredMutex;  // guards m_registeredName
  std::string m_registeredName;
  mutable std::mutex m_portsMutex;  // guards m_ports
  std::vector<PortBase*> m_ports;
  RTObject_var m_objref;
  std::unique_ptr<ParameterSet> m_parameters;
  std::unique_ptr<TimerSet> m_timers;
  ParameterServant* m_parameterServant = nullptr;  // holds a reference of its own
  CORBA::Object_var m_parameterRef;
  PeriodicExecutionContext* m_ec = nullptr;
  std::atomic<bool> m_initialized{false};
  std::atomic<bool> m_finalized{false};
  std::atomic<bool> m_exitRequested{false};
};

}  // namespace RTC

#endif
