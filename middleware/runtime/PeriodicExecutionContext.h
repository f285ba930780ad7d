#ifndef TAVRIN_MIDDLEWARE_PERIODICEXECUTIONCONTEXT_H
#define TAVRIN_MIDDLEWARE_PERIODICEXECUTIONCONTEXT_H

#include "middleware/base/InternalHeader.h"

#include <condition_variable>
#include <mutex>
#include <thread>

#include <RTC.hh>

namespace RTC {

class RTObject_impl;

// Runs the lifecycle of one component: the states created, inactive,
// active and error, and a periodic thread that calls onExecute at the
// context's rate while the component is active (onError while it is in
// error). A hook that fails or throws moves the component to error.
//
// Threads: the CORBA operations run on ORB threads, start()/stop() on the
// manager's; the periodic thread is owned here and joined by stop() or the
// destructor. One mutex serialises every transition and hook, so hooks
// never run at the same time; it is recursive so that a hook may drive the
// lifecycle of its own component. While the component is not active the
// thread sleeps on a condition variable and costs nothing.
class PeriodicExecutionContext : public virtual POA_RTC::ExecutionContext,
                                 public virtual PortableServer::RefCountServantBase {
 public:
  PeriodicExecutionContext(RTObject_impl* component, double rate);
  ~PeriodicExecutionContext() override;

  // CORBA operations.
  CORBA::Boolean is_running() override;
  ReturnCode_t start() override;
  ReturnCode_t stop() override;
  CORBA::Double get_rate() override;
  ReturnCode_t set_rate(CORBA::Double rate) override;
  ReturnCode_t activate_component(LightweightRTObject_ptr comp) override;
  ReturnCode_t deactivate_component(LightweightRTObject_ptr comp) override;
  ReturnCode_t reset_component(LightweightRTObject_ptr comp) override;
  LifeCycleState get_component_state(LightweightRTObject_ptr comp) override;

  // The same, for the local component.
  ReturnCode_t activate();
  ReturnCode_t deactivate();
  ReturnCode_t reset();
  LifeCycleState state() const;

  // Called by the component once onInitialize has succeeded.
  void componentInitialized();
  // Forgets the component; later calls about it are refused.
  void detachComponent();

  ExecutionContext_ptr activateObject();
  ExecutionContext_ptr getObjRef() const { return m_objref.in(); }

 private:
  bool isOurs(LightweightRTObject_ptr comp);
  void run();
  void enterError();  // caller holds m_mutex

  mutable std::recursive_mutex m_mutex;  // transitions, hooks, state
  std::condition_variable_any m_wake;
  RTObject_impl* m_component;
  LifeCycleState m_state = CREATED_STATE;
  double m_rate;
  bool m_running = false;
  bool m_quit = false;
  std::thread m_thread;
  ExecutionContext_var m_objref;
};

}  // namespace RTC

#endif
