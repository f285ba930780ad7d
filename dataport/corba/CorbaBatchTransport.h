#ifndef TAVRIN_DATAPORT_CORBA_CORBABATCHTRANSPORT_H
#define TAVRIN_DATAPORT_CORBA_CORBABATCHTRANSPORT_H

#include "middleware/base/InternalHeader.h"

#include <algorithm>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

// The Any insertions of the sample types are global operators that
// argument-dependent lookup does not find: include them before the
// template.
#include <BasicDataType.hh>
#include <DataPort.hh>

#include "dataport/corba/SequenceAny.h"
#include "dataport/corba/SequenceOf.h"
#include "middleware/base/NVUtil.h"
#include "middleware/connection/BatchTransport.h"
#include "middleware/connection/ConnectionSettings.h"
#include "middleware/connection/DeliveryChain.h"
#include "middleware/connection/PushResult.h"

namespace RTC {

// The CORBA transport of a batch connection: each batch goes to the peer's
// RTC::InPortAnyBatch in one synchronous put_batch call, made by a thread
// of the connection's own, so that the writer that hands a batch over
// returns at once. When a call returns, the thread books the answer and
// sends the next batch straight away if the queue has one; it sleeps only
// while nothing is queued, and a writer wakes it only then.
//
// A thread of its own rather than the ORB's asynchronous calls (sendc_
// with a reply handler): this ORB makes an asynchronous call by handing it
// to a thread of its invoker pool, which then makes the same synchronous
// call and afterwards calls the reply handler, so it costs the same
// hand-over plus a call descriptor on the heap, a copy of the Any and an
// upcall for the reply; the thread here hands over only when it sleeps and
// sends each next batch from the answer itself (bench/corba/BatchSendBench
// measures both).
//
// Threads: start(), send(), end() as BatchTransport says. What the sending
// thread uses is shared with it, so that end() from within its own call
// can leave it to finish and let the connection go.
template <class T>
class CorbaBatchTransport : public BatchTransport<T> {
 public:
  using Sequence = typename SequenceOf<T>::type;
  using Answer = typename BatchTransport<T>::Answer;

  CorbaBatchTransport() : m_state(std::make_shared<State>()) {}
  ~CorbaBatchTransport() override { end(); }

  CorbaBatchTransport(const CorbaBatchTransport&) = delete;
  CorbaBatchTransport& operator=(const CorbaBatchTransport&) = delete;

  // Binds to the RTC::InPortAnyBatch under
  // "dataport.corba_any_batch.inport_ref", with the call time-out of
  // "dataport.call_timeout" when it gives one. False, with the reason, when
  // there is no such entry or it names no such object.
  bool subscribe(const SDOPackage::NVList& properties, std::string& reason) {
    CORBA::Object_var object =
        NVUtil::findObject(properties, "dataport.corba_any_batch.inport_ref");
    if (CORBA::is_nil(object.in())) {
      reason =
          "interface type \"CORBA_Any_Batch\": the peer publishes no "
          "\"dataport.corba_any_batch.inport_ref\"";
      return false;
    }
    try {
      m_state->peer = RTC::InPortAnyBatch::_narrow(object.in());
    } catch (const CORBA::SystemException& e) {
      reason = std::string("interface type \"CORBA_Any_Batch\": the peer does not answer (") +
               e._name() + ")";
      return false;
    }
    if (CORBA::is_nil(m_state->peer.in())) {
      reason =
          "interface type \"CORBA_Any_Batch\": the peer's reference is not an "
          "RTC::InPortAnyBatch";
      return false;
    }
    // A call time-out of the connection's own, on this reference alone.
    const long timeoutMs = ConnectionSettings::from(properties).callTimeoutMs;
    if (timeoutMs > 0)
      omniORB::setClientCallTimeout(m_state->peer.in(), static_cast<CORBA::ULong>(timeoutMs));
    return true;
  }

  void start(Answer answer, const void* connection) override {
    m_state->answer = std::move(answer);
    m_state->connection = connection;
    std::lock_guard<std::mutex> lock(m_state->mutex);
    m_thread = std::thread([state = m_state] { run(*state); });
    m_state->thread = m_thread.get_id();
  }

  void send(std::vector<T>& batch) override {
    State& state = *m_state;
    bool sleeping;
    {
      std::lock_guard<std::mutex> lock(state.mutex);
      state.next.swap(batch);
      state.hasNext = true;
      sleeping = state.sleeping;
    }
    if (sleeping) state.wake.notify_one();
  }

  bool onSendingThread() const override {
    std::lock_guard<std::mutex> lock(m_state->mutex);
    return m_state->thread == std::this_thread::get_id();
  }

  void end() override {
    bool fromWithin;
    {
      std::lock_guard<std::mutex> lock(m_state->mutex);
      m_state->ended = true;
      fromWithin = m_state->thread == std::this_thread::get_id();
      if (fromWithin) m_state->detached = true;
    }
    m_state->wake.notify_all();
    if (!m_thread.joinable()) return;
    if (fromWithin) {
      m_thread.detach();  // it holds what it uses, and stops after its call
    } else {
      m_thread.join();
    }
  }

 private:
  struct State {
    std::mutex mutex;  // guards next, hasNext, sleeping, ended, detached, thread
    std::condition_variable wake;
    std::vector<T> next;
    bool hasNext = false;
    bool sleeping = false;
    bool ended = false;
    bool detached = false;  // ended from the sending thread itself
    std::thread::id thread;
    // Set before the thread starts, then only read.
    Answer answer;
    const void* connection = nullptr;
    RTC::InPortAnyBatch_var peer;
  };

  static void run(State& state) {
    std::vector<T> batch;
    for (;;) {
      {
        std::unique_lock<std::mutex> lock(state.mutex);
        state.sleeping = true;
        state.wake.wait(lock, [&] { return state.hasNext || state.ended; });
        state.sleeping = false;
        if (state.ended) return;
        batch.swap(state.next);
        state.hasNext = false;
      }
      bool more = true;
      while (more) {
        const PushResult outcome = call(state, batch);
        {
          std::lock_guard<std::mutex> lock(state.mutex);
          // Ended from within this call: the connection may be gone.
          if (state.detached) return;
        }
        more = state.answer(outcome, batch);
      }
    }
  }

  static PushResult call(State& state, const std::vector<T>& samples) {
    const auto n = static_cast<CORBA::ULong>(samples.size());
    auto* batch = new Sequence(n);
    batch->length(n);
    std::copy(samples.begin(), samples.end(), &(*batch)[0]);
    CORBA::Any any;
    SequenceAny<T>::insert(any, batch);  // the Any owns the batch from here
    // A peer in this process runs its writes on this thread: a sample that
    // comes round to this connection again is cut there.
    const DeliveryChain link(state.connection);
    try {
      state.peer->put_batch(any);
      return PushResult::sent();
    } catch (...) {
      return PushResult::ofCurrentException();
    }
  }

  std::shared_ptr<State> m_state;
  std::thread m_thread;
};

}  // namespace RTC

#endif
