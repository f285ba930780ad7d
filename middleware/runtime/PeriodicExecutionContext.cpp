/*
 * Drives one component's hooks from a thread of its own and from the calls that change its state.
 * Those calls check the state and run the matching hook under m_mutex; run() reads the state on
 * each cycle and calls the execute or error hooks. componentInitialized() must come before
 * activate() can succeed, and start() before the thread calls any periodic hook.
 */
#include "middleware/runtime/PeriodicExecutionContext.h"

#include <pthread.h>

#include <chrono>
#include <cmath>

#include "middleware/base/Logger.h"
#include "middleware/base/ObjectKeys.h"
#include "middleware/base/ReturnCode.h"
#include "middleware/runtime/RTObject_impl.h"

namespace RTC {

PeriodicExecutionContext::PeriodicExecutionContext(RTObject_impl* component, double rate)
    : m_component(component), m_rate(rate) {
  // Started in the body, once the members are initialised, because run() uses them at once. It
  // sleeps until the context is started and the component is active or in error.
  m_thread = std::thread([this] { run(); });
}

PeriodicExecutionContext::~PeriodicExecutionContext() {
  {
    // Setting the flag under the mutex keeps run() from testing it and then sleeping through the
    // notify. The lock must be gone before join(), as run() needs it to leave its wait.
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    m_quit = true;
  }
  m_wake.notify_all();
  if (m_thread.joinable()) m_thread.join();
}

// The reference is made on the first call and reused; the caller gets a borrowed pointer that
// m_objref still owns.
ExecutionContext_ptr PeriodicExecutionContext::activateObject() {
  if (CORBA::is_nil(m_objref)) {
    CORBA::Object_var random = ObjectKeys::activate(this);
    m_objref = CORBA::is_nil(random) ? _this() : ::RTC::ExecutionContext::_narrow(random);
  }
  return m_objref.in();
}

bool PeriodicExecutionContext::isOurs(LightweightRTObject_ptr comp) {
  std::lock_guard<std::recursive_mutex> lock(m_mutex);
  if (m_component == nullptr || CORBA::is_nil(comp)) return false;
  RTObject_ptr own = m_component->getObjRef();
  if (CORBA::is_nil(own)) return false;
  try {
    return own->_is_equivalent(comp);
  } catch (const CORBA::SystemException&) {
    return false;
  }
}

void PeriodicExecutionContext::componentInitialized() {
  std::lock_guard<std::recursive_mutex> lock(m_mutex);
  if (m_state == CREATED_STATE) m_state = INACTIVE_STATE;
}

// Called from another thread, this waits for a hook in progress, because the context runs its
// hooks with m_mutex held.
void PeriodicExecutionContext::detachComponent() {
  std::lock_guard<std::recursive_mutex> lock(m_mutex);
  m_component = nullptr;
}

CORBA::Boolean PeriodicExecutionContext::is_running() {
  std::lock_guard<std::recursive_mutex> lock(m_mutex);
  return m_running;
}

ReturnCode_t PeriodicExecutionContext::start() {
  std::lock_guard<std::recursive_mutex> lock(m_mutex);
  if (m_running) return PRECONDITION_NOT_MET;
  m_running = true;
  // A failed Startup hook still leaves the context running and returns RTC_OK; the failure shows
  // in the error state.
  if (m_component != nullptr && m_component->runHook(Hook::Startup) != RTC_OK) enterError();
  m_wake.notify_all();
  return RTC_OK;
}

ReturnCode_t PeriodicExecutionContext::stop() {
  std::lock_guard<std::recursive_mutex> lock(m_mutex);
  if (!m_running) return PRECONDITION_NOT_MET;
  // Deactivating first puts the Deactivated hook ahead of Shutdown. The nested lock works because
  // the mutex is recursive.
  if (m_state == ACTIVE_STATE) deactivate();
  m_running = false;
  if (m_component != nullptr) m_component->runHook(Hook::Shutdown);
  m_wake.notify_all();
  return RTC_OK;
}

CORBA::Double PeriodicExecutionContext::get_rate() {
  std::lock_guard<std::recursive_mutex> lock(m_mutex);
  return m_rate;
}

ReturnCode_t PeriodicExecutionContext::set_rate(CORBA::Double rate) {
  // Written as !(rate > 0) so that NaN is refused too.
  if (!(rate > 0) || !std::isfinite(rate) || rate > 1e6) return BAD_PARAMETER;
  std::lock_guard<std::recursive_mutex> lock(m_mutex);
  m_rate = rate;
  if (m_component != nullptr && m_component->runHook(Hook::RateChanged) != RTC_OK) enterError();
  m_wake.notify_all();
  return RTC_OK;
}

void PeriodicExecutionContext::enterError() {
  // Makes Aborting run once per entry into the error state.
  if (m_state == ERROR_STATE) return;
  m_state = ERROR_STATE;
  if (m_component != nullptr) {
    Logger::warning(m_component->getInstanceName() + " entered the error state");
    m_component->runHook(Hook::Aborting);
  }
  m_wake.notify_all();
}

ReturnCode_t PeriodicExecutionContext::activate() {
  std::lock_guard<std::recursive_mutex> lock(m_mutex);
  if (m_component == nullptr) return BAD_PARAMETER;
  if (m_state != INACTIVE_STATE) return PRECONDITION_NOT_MET;
  if (m_component->runHook(Hook::Activated) != RTC_OK) {
    enterError();
    return RTC_ERROR;
  }
  m_state = ACTIVE_STATE;
  m_wake.notify_all();
  return RTC_OK;
}

ReturnCode_t PeriodicExecutionContext::deactivate() {
  std::lock_guard<std::recursive_mutex> lock(m_mutex);
  if (m_component == nullptr) return BAD_PARAMETER;
  if (m_state != ACTIVE_STATE) return PRECONDITION_NOT_MET;
  if (m_component->runHook(Hook::Deactivated) != RTC_OK) {
    enterError();
    return RTC_ERROR;
  }
  m_state = INACTIVE_STATE;
  return RTC_OK;
}

ReturnCode_t PeriodicExecutionContext::reset() {
  std::lock_guard<std::recursive_mutex> lock(m_mutex);
  if (m_component == nullptr) return BAD_PARAMETER;
  if (m_state != ERROR_STATE) return PRECONDITION_NOT_MET;
  // Failure leaves the error state in place, so reset() can be tried again.
  if (m_component->runHook(Hook::Reset) != RTC_OK) return RTC_ERROR;
  m_state = INACTIVE_STATE;
  return RTC_OK;
}

LifeCycleState PeriodicExecutionContext::state() const {
  std::lock_guard<std::recursive_mutex> lock(m_mutex);
  return m_state;
}

ReturnCode_t PeriodicExecutionContext::activate_component(LightweightRTObject_ptr comp) {
  return isOurs(comp) ? activate() : BAD_PARAMETER;
}
ReturnCode_t PeriodicExecutionContext::deactivate_component(LightweightRTObject_ptr comp) {
  return isOurs(comp) ? deactivate() : BAD_PARAMETER;
}
ReturnCode_t PeriodicExecutionContext::reset_component(LightweightRTObject_ptr comp) {
  return isOurs(comp) ? reset() : BAD_PARAMETER;
}
LifeCycleState PeriodicExecutionContext::get_component_state(LightweightRTObject_ptr comp) {
  if (!isOurs(comp)) throw CORBA::BAD_PARAM();
  return state();
}

void PeriodicExecutionContext::run() {
  pthread_setname_np(pthread_self(), "exec-context");  // as ps and /proc show it
  using clock = std::chrono::steady_clock;
  std::unique_lock<std::recursive_mutex> lock(m_mutex);
  auto next = clock::now();
  while (!m_quit) {
    const bool working =
        m_running && m_component != nullptr && (m_state == ACTIVE_STATE || m_state == ERROR_STATE);
    if (!working) {
      m_wake.wait(lock);
      // Restarts the schedule, so time spent asleep isn't taken for an overrun.
      next = clock::now();
      continue;
    }
    if (m_state == ACTIVE_STATE) {
      if (m_component->runHook(Hook::Execute) != RTC_OK ||
          m_component->runHook(Hook::StateUpdate) != RTC_OK)
        enterError();
    } else {
      m_component->runHook(Hook::Error);
    }
    const auto period = std::chrono::duration_cast<clock::duration>(
        std::chrono::duration<double>(1.0 / m_rate));
    // Advancing the deadline rather than adding to now keeps the hooks' own time from stretching
    // the cycle. At a rate of 100, a deadline of 0 ms moves to 10 ms; if the hooks end at 25 ms,
    // it becomes 25 ms and the next cycle starts at once.
    next += period;
    const auto now = clock::now();
    if (next < now) next = now;  // overran: don't try to catch up in a burst
    // Releases m_mutex while it waits, which lets other threads change the state between cycles.
    m_wake.wait_until(lock, next);
  }
}

}  // namespace RTC
