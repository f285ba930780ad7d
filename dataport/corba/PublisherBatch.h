#ifndef TAVRIN_DATAPORT_PUBLISHERBATCH_H
#define TAVRIN_DATAPORT_PUBLISHERBATCH_H

#include "middleware/base/InternalHeader.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

// The Any insertions of the sample types are global operators that
// argument-dependent lookup does not find: include them before the
// template.
#include <BasicDataType.hh>
#include <DataPort.hh>

#include "dataport/buffer/BufferBase.h"
#include "dataport/corba/SequenceAny.h"
#include "dataport/corba/SequenceOf.h"
#include "middleware/base/BackgroundWorker.h"
#include "middleware/base/CallTimeout.h"
#include "middleware/connection/ConnectionHealth.h"
#include "middleware/connection/ConnectionSettings.h"
#include "middleware/connection/DeliveryChain.h"
#include "middleware/base/Logger.h"
#include "middleware/base/NVUtil.h"
#include "middleware/connection/PublisherBase.h"
#include "middleware/connection/PublisherContext.h"
#include "middleware/connection/PushResult.h"
#include "middleware/trace/WriteBatch.h"

namespace RTC {

// A push connection of interface type "CORBA_Any_Batch": every sample
// written into the output port is copied into the connection's own queue
// and reaches the peer's RTC::InPortAnyBatch in order, several per
// synchronous put_batch call.
//
// One call is in flight at a time (two calls at once on one reference make
// the ORB open a second connection, and the two could overtake each
// other). A write that finds the connection idle sends at once, on the
// writer's thread; writes that come while a call is under way queue, and
// the thread whose call returns sends them all in the next call (at most
// "dataport.batch.max"). Inside a WriteBatch (an incoming batch of several
// samples) the samples are held back on the writer's thread, without the
// lock, until the batch closes; then they are queued in one step and go out
// together, so concurrent incoming batches neither fight over the lock per
// sample nor split one another's calls. A batch of one is written as a
// single write is. No timers, no waiting to fill a batch.
//
// The queue holds at most "dataport.buffer.length" samples. When it is
// full the writer waits for room ("block", the default: nothing is lost and
// the pressure moves upstream) or the oldest is dropped and counted
// ("drop_oldest"). A writer that finds the queue full and nobody sending
// sends itself, so a full queue never waits on nobody.
//
// A failed call counts its samples as possibly lost, drops (and counts)
// what was queued and backs the connection off (ConnectionHealth): writes
// are then skipped until a probe from the port's worker succeeds. Writers
// wait on a hung peer for at most the call time-out.
//
// stop() sends what is queued, within the call time-out, then refuses
// further writes; once it has returned no call is in flight and none will
// be made.
//
// Threads: update() from any number of writer threads; a batch's held
// samples are queued by the thread that closes that WriteBatch; stop()
// once, from the thread that ends the connection. One mutex guards the
// queue and the sender's state; it is never held across the call.
template <class T>
class PublisherBatch : public PublisherBase,
                       public std::enable_shared_from_this<PublisherBatch<T>> {
 public:
  using Sequence = typename SequenceOf<T>::type;

  PublisherBatch(BufferBase<T>& buffer, const ConnectionSettings& settings,
                 PublisherContext context)
      : m_buffer(buffer),
        m_capacity(static_cast<std::size_t>(std::max(1L, settings.bufferLength))),
        m_batchMax(static_cast<std::size_t>(
            std::max(1L, std::min(settings.batchMax, settings.bufferLength)))),
        m_dropOldest(settings.fullPolicy == ConnectionSettings::FullPolicy::DropOldest),
        m_context(std::move(context)),
        m_health(m_context.peerLossTimeout),
        m_peer(RTC::InPortAnyBatch::_nil()) {}

  // Binds to the RTC::InPortAnyBatch under
  // "dataport.corba_any_batch.inport_ref". False, with the reason, when
  // there is no such entry or it names no such object.
  bool subscribeInterface(const SDOPackage::NVList& properties, std::string& reason) {
    CORBA::Object_var object =
        NVUtil::findObject(properties, "dataport.corba_any_batch.inport_ref");
    if (CORBA::is_nil(object.in())) {
      reason =
          "interface type \"CORBA_Any_Batch\": the peer publishes no "
          "\"dataport.corba_any_batch.inport_ref\"";
      return false;
    }
    try {
      m_peer = RTC::InPortAnyBatch::_narrow(object.in());
    } catch (const CORBA::SystemException& e) {
      reason = std::string("interface type \"CORBA_Any_Batch\": the peer does not answer (") +
               e._name() + ")";
      return false;
    }
    if (CORBA::is_nil(m_peer.in())) {
      reason =
          "interface type \"CORBA_Any_Batch\": the peer's reference is not an "
          "RTC::InPortAnyBatch";
      return false;
    }
    return true;
  }

  void update() override {
    if (DeliveryChain::cameRound(this, m_health, m_loopWarned, m_context.connectorId)) return;
    const ConnectionHealth::Admit admit = m_health.admit(1);
    if (admit == ConnectionHealth::Admit::Skip) return;
    WriteBatch* batch = WriteBatch::current();
    if (batch != nullptr && batch->expectsSeveral() && admit == ConnectionHealth::Admit::Call) {
      std::vector<T>& held = heldBack(*batch);
      held.emplace_back();
      m_buffer.peek(held.back());  // this write's own sample
      return;
    }
    T sample{};
    m_buffer.peek(sample);

    std::unique_lock<std::mutex> lock(m_mutex);
    if (!enqueue(lock, sample)) return;
    if (admit == ConnectionHealth::Admit::Probe) {
      lock.unlock();
      probe();
      return;
    }
    if (!m_inFlight) send(lock, Clock::time_point::max());
  }

  void stop() override {
    std::unique_lock<std::mutex> lock(m_mutex);
    if (m_stopping) return;
    m_stopping = true;
    m_changed.notify_all();
    if (m_inFlight && m_sender == std::this_thread::get_id()) {
      // Ended from inside its own call (a peer in this process that ends
      // the connection): nothing more goes out.
      dropQueued(ConnectionHealth::Drop::Stopped);
      return;
    }
    const Clock::time_point deadline = Clock::now() + CallTimeout::get();
    m_changed.wait_until(lock, deadline, [this] { return !m_inFlight; });
    if (!m_inFlight && m_health.live()) send(lock, deadline);
    dropQueued(ConnectionHealth::Drop::Stopped);
    // A call still under way ends within the ORB's call time-out; nothing
    // may be delivered once stop() has returned.
    if (!m_changed.wait_until(lock, deadline + CallTimeout::get(), [this] { return !m_inFlight; }))
      Logger::warning("connection \"" + m_context.connectorId +
                      "\" still has a call in flight after its end");
  }

  void reportStats(SDOPackage::NVList& properties) const override {
    std::size_t queued;
    {
      std::lock_guard<std::mutex> lock(m_mutex);
      queued = m_queue.size();
    }
    m_health.report(properties, queued);
  }

 private:
  using Clock = std::chrono::steady_clock;

  // What one open WriteBatch holds back for this connection, queued when
  // the batch closes.
  class HeldBack : public BatchFlush {
   public:
    explicit HeldBack(std::weak_ptr<PublisherBatch> owner) : m_owner(std::move(owner)) {}
    void flushBatch() override {
      if (auto publisher = m_owner.lock()) publisher->queueHeldBack(samples);
    }
    std::vector<T> samples;

   private:
    std::weak_ptr<PublisherBatch> m_owner;
  };

  std::vector<T>& heldBack(WriteBatch& batch) {
    if (auto* held = static_cast<HeldBack*>(batch.deferred(this))) return held->samples;
    auto held = std::make_shared<HeldBack>(this->weak_from_this());
    std::vector<T>& samples = held->samples;
    batch.deferFlush(this, std::move(held));
    return samples;
  }

  // Queues a closed batch's samples in order (waiting for room, or dropping
  // the oldest, as one write would) and sends them unless a call is already
  // under way, whose sender then takes them.
  void queueHeldBack(const std::vector<T>& samples) {
    // The connection may have failed since the samples were held back.
    const ConnectionHealth::Admit admit = m_health.admit(samples.size());
    if (admit == ConnectionHealth::Admit::Skip) return;
    std::unique_lock<std::mutex> lock(m_mutex);
    auto next = samples.begin();
    while (next != samples.end()) {
      // Whatever fits goes in at once; the rest one at a time through the
      // full-queue policy.
      const std::size_t room = m_capacity - std::min(m_capacity, m_queue.size());
      const auto fit = std::min<std::size_t>(room, static_cast<std::size_t>(samples.end() - next));
      if (fit > 0 && !m_stopping) {
        m_queue.insert(m_queue.end(), next, next + static_cast<std::ptrdiff_t>(fit));
        next += static_cast<std::ptrdiff_t>(fit);
        continue;
      }
      if (!enqueue(lock, *next++) && !m_health.live()) {
        // The connection failed meanwhile: the rest goes the same way.
        m_health.dropped(ConnectionHealth::Drop::Failed,
                         static_cast<std::uint64_t>(samples.end() - next));
        return;
      }
    }
    if (admit == ConnectionHealth::Admit::Probe) {
      lock.unlock();
      probe();
      return;
    }
    if (!m_inFlight && !m_stopping) send(lock, Clock::time_point::max());
  }

  // Puts `sample` at the back of the queue, making room as the policy says.
  // False when the sample was dropped instead (counted).
  bool enqueue(std::unique_lock<std::mutex>& lock, const T& sample) {
    while (!m_stopping && m_queue.size() >= m_capacity) {
      if (m_dropOldest) {
        m_queue.pop_front();
        m_health.dropped(ConnectionHealth::Drop::QueueFull, 1);
        break;
      }
      if (!m_inFlight) {
        // Nobody is sending who would make room: this writer sends.
        send(lock, Clock::time_point::max());
        continue;
      }
      m_changed.wait(lock);
      if (!m_health.live()) {
        // The call in flight failed; the queue went with it.
        m_health.dropped(ConnectionHealth::Drop::Failed, 1);
        return false;
      }
    }
    if (m_stopping) {
      m_health.dropped(ConnectionHealth::Drop::Stopped, 1);
      return false;
    }
    m_queue.push_back(sample);
    return true;
  }

  // Sends the queue, a batch at a time, until it is empty, a call fails or
  // `deadline` has passed. Called with the lock held and no call in
  // flight; the lock is released during each call.
  void send(std::unique_lock<std::mutex>& lock, Clock::time_point deadline) {
    m_inFlight = true;
    m_sender = std::this_thread::get_id();
    while (!m_queue.empty() && Clock::now() < deadline) {
      const std::size_t n = std::min(m_queue.size(), m_batchMax);
      auto* batch = new Sequence(static_cast<CORBA::ULong>(n));
      batch->length(static_cast<CORBA::ULong>(n));
      std::copy_n(m_queue.begin(), n, &(*batch)[0]);
      m_queue.erase(m_queue.begin(), m_queue.begin() + static_cast<std::ptrdiff_t>(n));
      m_changed.notify_all();  // room for blocked writers
      lock.unlock();
      const PushResult result = call(batch);
      lock.lock();
      if (!book(result, n)) break;
    }
    m_inFlight = false;
    m_sender = std::thread::id();
    m_changed.notify_all();
  }

  PushResult call(Sequence* batch) {
    CORBA::Any samples;
    SequenceAny<T>::insert(samples, batch);  // the Any owns the batch from here
    const DeliveryChain link(this);
    try {
      m_peer->put_batch(samples);
      return PushResult::sent();
    } catch (...) {
      return PushResult::ofCurrentException();
    }
  }

  // Books a call of `n` samples; false when the connection has failed.
  // Called with the lock held.
  bool book(const PushResult& result, std::size_t n) {
    switch (result.outcome) {
      case PushResult::Outcome::Sent:
      case PushResult::Outcome::NothingNew: m_health.succeeded(n); return true;
      case PushResult::Outcome::Refused: m_health.refused(result.error, n); return true;
      case PushResult::Outcome::Unreachable: break;
    }
    m_health.failed(result.error, n);
    const std::size_t queued = m_queue.size();
    dropQueued(ConnectionHealth::Drop::Failed);
    Logger::warning("connection \"" + m_context.connectorId + "\": put_batch failed with " +
                    result.error + "; " + std::to_string(n) + " samples may be lost, " +
                    std::to_string(queued) + " queued samples dropped");
    if (m_health.lost() && m_context.peerLost && m_context.worker != nullptr &&
        !m_lossReported.exchange(true)) {
      const PublisherContext context = m_context;
      m_context.worker->post([context] { context.peerLost(context.connectorId); });
    }
    return false;
  }

  void dropQueued(ConnectionHealth::Drop cause) {
    if (m_queue.empty()) return;
    m_health.dropped(cause, m_queue.size());
    m_queue.clear();
    m_changed.notify_all();
  }

  // Sends the queue from the port's worker: the peer failed last time and
  // may hang again, which must not hold up a writer.
  void probe() {
    std::weak_ptr<PublisherBatch> self = this->weak_from_this();
    auto chore = [self] {
      auto publisher = self.lock();
      if (!publisher) return;
      std::unique_lock<std::mutex> lock(publisher->m_mutex);
      if (!publisher->m_inFlight && !publisher->m_stopping)
        publisher->send(lock, Clock::time_point::max());
    };
    if (m_context.worker == nullptr || !m_context.worker->post(chore)) chore();
  }

  BufferBase<T>& m_buffer;
  const std::size_t m_capacity;
  const std::size_t m_batchMax;
  const bool m_dropOldest;
  PublisherContext m_context;
  ConnectionHealth m_health;
  RTC::InPortAnyBatch_var m_peer;  // set before the first update(), then only read

  mutable std::mutex m_mutex;  // guards everything below
  std::condition_variable m_changed;  // room in the queue, or the sender finished
  std::deque<T> m_queue;
  bool m_inFlight = false;
  std::thread::id m_sender;
  bool m_stopping = false;

  std::atomic<bool> m_loopWarned{false};
  std::atomic<bool> m_lossReported{false};
};

}  // namespace RTC

#endif
