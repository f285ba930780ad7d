#ifndef TAVRIN_DATAPORT_SERVANTCALLGATE_H
#define TAVRIN_DATAPORT_SERVANTCALLGATE_H

#include "middleware/base/InternalHeader.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>

#include <omniORB4/CORBA.h>

#include "middleware/base/ServantRelease.h"

namespace RTC {

// Admits the calls of a servant that reaches memory it does not own (a
// port's buffer) and counts them until they return, so that its owner can
// tell when that memory is no longer used. The POA alone cannot say: it
// goes on dispatching new in-process calls to an object it is deactivating
// for as long as earlier ones are still running, so under a steady stream
// of calls it might never let go.
//
// Threads: Scope on the ORB threads that run the calls; close() and
// drain() on the owner's, any number of times.
class ServantCallGate {
 public:
  // One admitted call, from construction to destruction. Refuses with
  // OBJECT_NOT_EXIST once the gate is closed. Entering and leaving take no
  // lock: a call counts itself in and then looks at the gate, while
  // close() shuts the gate and drain() then looks at the count, both in
  // one total order, so either the call sees the gate shut or drain() sees
  // the call.
  class Scope {
   public:
    explicit Scope(ServantCallGate& gate) : m_gate(gate) {
      m_gate.m_inFlight.fetch_add(1);
      if (!m_gate.m_open.load()) {
        m_gate.leave();
        throw CORBA::OBJECT_NOT_EXIST(0, CORBA::COMPLETED_NO);
      }
    }
    ~Scope() { m_gate.leave(); }
    Scope(const Scope&) = delete;
    Scope& operator=(const Scope&) = delete;

   private:
    ServantCallGate& m_gate;
  };

  // Admits no more calls. True only for the call that closed it.
  bool close() { return m_open.exchange(false); }

  // Waits, within one bound, for the admitted calls to return and then for
  // the POA to drop its reference to `servant`, which leaves only the
  // creator's.
  void drain(PortableServer::ServantBase* servant, std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    {
      std::unique_lock<std::mutex> lock(m_mutex);
      m_done.wait_until(lock, deadline, [this] { return m_inFlight.load() == 0; });
    }
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    waitServantDrained(servant, std::max(left, std::chrono::milliseconds(0)));
  }

 private:
  void leave() {
    // The last call out of a closed gate wakes a drain(); taking the mutex
    // keeps the wake from falling between drain()'s test and its wait.
    if (m_inFlight.fetch_sub(1) == 1 && !m_open.load()) {
      std::lock_guard<std::mutex> lock(m_mutex);
      m_done.notify_all();
    }
  }

  std::atomic<bool> m_open{true};
  std::atomic<int> m_inFlight{0};
  std::mutex m_mutex;  // pairs with m_done
  std::condition_variable m_done;
};

}  // namespace RTC

#endif
