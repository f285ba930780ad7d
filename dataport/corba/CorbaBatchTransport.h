#ifndef TAVRIN_DATAPORT_CORBA_CORBABATCHTRANSPORT_H
#define TAVRIN_DATAPORT_CORBA_CORBABATCHTRANSPORT_H

#include "middleware/base/InternalHeader.h"

#include <algorithm>
#include <atomic>
#include <chrono>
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

#include "dataport/corba/PutBatchCall.h"
#include "dataport/corba/SequenceAny.h"
#include "dataport/corba/SequenceOf.h"
#include "middleware/base/NVUtil.h"
#include "middleware/connection/BatchTransport.h"
#include "middleware/connection/ConnectionSettings.h"
#include "middleware/connection/DeliveryChain.h"
#include "middleware/connection/PushResult.h"

namespace RTC {

// The CORBA transport of a batch connection: each batch goes to the peer's
// RTC::InPortAnyBatch in one put_batch call, and a thread of the
// connection's own waits for its answer, so that the writer that hands a
// batch over returns without waiting for the peer. When a call returns, the
// thread books the answer and sends the next batch straight away if the
// queue has one; it sleeps only while nothing is queued.
//
// A writer that finds the connection idle sends the request itself (a
// PutBatchCall) and hands only the reply to the thread: the sample leaves
// at once instead of after the thread's wake-up, which costs more than the
// send on a machine whose idle CPUs sleep. It does so only for a small
// batch to a peer in another process that answered within the last few
// seconds: a connection the ORB must open again, to a host that may be
// gone, is opened by the thread, never by a writer.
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
    if (timeoutMs > 0) {
      omniORB::setClientCallTimeout(m_state->peer.in(), static_cast<CORBA::ULong>(timeoutMs));
      m_state->timeoutMs = timeoutMs;
    }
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
    bool direct;
    {
      std::lock_guard<std::mutex> lock(state.mutex);
      direct = !state.ended && batch.size() <= kDirectMax &&
               state.thread != std::this_thread::get_id() && answeredLately(state);
      if (direct) state.writerSending = true;
    }
    std::unique_ptr<PutBatchCall> started;
    if (direct) {
      CORBA::Any any;
      fill(any, batch);
      started = PutBatchCall::start(state.peer.in(), any, state.timeoutMs);
    }
    bool sleeping;
    {
      std::lock_guard<std::mutex> lock(state.mutex);
      state.writerSending = false;
      state.next.swap(batch);
      state.hasNext = true;
      state.started = std::move(started);  // null: the thread makes the call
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
  // The largest batch a writer sends itself.
  static constexpr std::size_t kDirectMax = 64;
  // How long after its last answer the peer's connection is taken to be
  // open still (the ORB closes idle ones after much longer).
  static constexpr std::chrono::seconds kAnsweredLately{10};

  using Clock = std::chrono::steady_clock;

  struct State {
    std::mutex mutex;  // guards what follows up to `thread`
    std::condition_variable wake;
    std::vector<T> next;
    bool hasNext = false;
    std::unique_ptr<PutBatchCall> started;  // next's call, sent by the writer
    bool writerSending = false;             // a writer is sending a call
    bool sleeping = false;
    bool ended = false;
    bool detached = false;  // ended from the sending thread itself
    std::thread::id thread;
    // When the peer last took a call (Clock ticks; 0 after a failure).
    std::atomic<Clock::rep> lastAnswer{0};
    // Set before the thread starts, then only read.
    Answer answer;
    const void* connection = nullptr;
    RTC::InPortAnyBatch_var peer;
    long timeoutMs = 0;  // the connection's own call time-out; 0: the ORB's
  };

  static bool answeredLately(const State& state) {
    const Clock::rep last = state.lastAnswer.load(std::memory_order_relaxed);
    return last != 0 && Clock::now() - Clock::time_point(Clock::duration(last)) < kAnsweredLately;
  }

  static void booked(State& state, const PushResult& outcome) {
    state.lastAnswer.store(outcome.failed() ? 0 : Clock::now().time_since_epoch().count(),
                           std::memory_order_relaxed);
  }

  static void run(State& state) {
    std::vector<T> batch;
    for (;;) {
      std::unique_ptr<PutBatchCall> started;
      {
        std::unique_lock<std::mutex> lock(state.mutex);
        state.sleeping = true;
        // A writer's call under way is waited for even after the end: its
        // request is out, and its answer is booked before end() returns.
        state.wake.wait(lock, [&] {
          return state.hasNext || (state.ended && !state.writerSending);
        });
        state.sleeping = false;
        started = std::move(state.started);
        if (state.ended && !started) return;
        batch.swap(state.next);
        state.hasNext = false;
      }
      bool more = true;
      while (more) {
        const PushResult outcome = started ? finish(state, *started, batch) : call(state, batch);
        started.reset();
        {
          std::lock_guard<std::mutex> lock(state.mutex);
          // Ended from within this call: the connection may be gone.
          if (state.detached) return;
        }
        more = state.answer(outcome, batch);
      }
    }
  }

  static void fill(CORBA::Any& any, const std::vector<T>& samples) {
    const auto n = static_cast<CORBA::ULong>(samples.size());
    auto* batch = new Sequence(n);
    batch->length(n);
    std::copy(samples.begin(), samples.end(), &(*batch)[0]);
    SequenceAny<T>::insert(any, batch);  // the Any owns the batch from here
  }

  // The ordinary call, made and answered on the connection's thread.
  static PushResult call(State& state, const std::vector<T>& samples) {
    CORBA::Any any;
    fill(any, samples);
    // A peer in this process runs its writes on this thread: a sample that
    // comes round to this connection again is cut there.
    const DeliveryChain link(state.connection);
    PushResult outcome;
    try {
      state.peer->put_batch(any);
    } catch (...) {
      outcome = PushResult::ofCurrentException();
    }
    booked(state, outcome);
    return outcome;
  }

  // The reply to a call a writer sent; the batch goes the ordinary way
  // when the peer did not take that one.
  static PushResult finish(State& state, PutBatchCall& started, const std::vector<T>& samples) {
    PushResult outcome;
    if (started.finish(outcome) == PutBatchCall::Reply::SendAgain) return call(state, samples);
    booked(state, outcome);
    return outcome;
  }

  std::shared_ptr<State> m_state;
  std::thread m_thread;
};

}  // namespace RTC

#endif
