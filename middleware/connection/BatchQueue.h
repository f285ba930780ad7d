#ifndef TAVRIN_MIDDLEWARE_CONNECTION_BATCHQUEUE_H
#define TAVRIN_MIDDLEWARE_CONNECTION_BATCHQUEUE_H

#include "middleware/base/InternalHeader.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <SDOPackage.hh>

#include "middleware/base/BackgroundWorker.h"
#include "middleware/base/CallTimeout.h"
#include "middleware/base/Logger.h"
#include "middleware/connection/BatchTransport.h"
#include "middleware/connection/ConnectionHealth.h"
#include "middleware/connection/ConnectionSettings.h"
#include "middleware/connection/DeliveryChain.h"
#include "middleware/connection/PublisherBase.h"
#include "middleware/connection/PublisherContext.h"
#include "middleware/connection/PushResult.h"
#include "middleware/trace/WriteBatch.h"

namespace RTC {

// A push connection that carries every sample written into the output
// port, in order, several per call: the queueing policy, whatever the
// transport (a BatchTransport) that makes the calls.
//
// A write copies its sample into the queue and returns; it never waits for
// the peer's answer. When no batch is out, the write hands the queue to the
// transport at once; while one is out, what is written queues, and the
// transport's answer takes it as the next batch (at most
// "dataport.batch.max"), so one batch is out at a time and order is kept.
// No timers, no waiting to fill a batch. Inside a WriteBatch (an incoming
// batch of several samples) the samples are held back on the writer's
// thread, without the lock, until the batch closes; then they are queued in
// one step, so concurrent incoming batches neither fight over the lock per
// sample nor split one another's calls.
//
// The queue holds at most "dataport.buffer.length" samples. When it is
// full the writer waits for room ("block", the default: nothing is lost and
// the pressure moves upstream) or the oldest is dropped and counted
// ("drop_oldest": the writer never waits).
//
// A failed batch counts its samples as possibly lost, drops (and counts)
// what was queued and backs the connection off (ConnectionHealth): writes
// are then skipped until a probe succeeds. The probe is a batch like any
// other, sent by the transport off the writer's thread.
//
// flush() waits until every sample queued before it has been answered or
// counted as lost. stop() lets the transport send what is queued, within
// the call time-out (the connection's own, "dataport.call_timeout", when it
// has one), then refuses further writes; once it has returned no
// call is out and none will be made.
//
// `Source` is what the samples are read from: peek(T&) gives the sample of
// the write under way (the output port's buffer).
//
// Threads: update() from any number of writer threads; a batch's held
// samples are queued by the thread that closes that WriteBatch; answers on
// the transport's thread; flush() from any thread; stop() once, from the
// thread that ends the connection. One mutex guards the queue and the
// batch's state; it is never held across a send or a call.
template <class T, class Source>
class BatchQueue : public PublisherBase,
                   public std::enable_shared_from_this<BatchQueue<T, Source>> {
 public:
  // A queue sending through `transport`, which is started here.
  static std::shared_ptr<BatchQueue> create(Source& source, const ConnectionSettings& settings,
                                            PublisherContext context,
                                            std::unique_ptr<BatchTransport<T>> transport) {
    std::shared_ptr<BatchQueue> queue(
        new BatchQueue(source, settings, std::move(context), std::move(transport)));
    BatchQueue* self = queue.get();
    self->m_transport->start(
        [self](const PushResult& outcome, std::vector<T>& batch) {
          return self->answered(outcome, batch);
        },
        self);
    return queue;
  }

  ~BatchQueue() override { m_transport->end(); }

  void update() override {
    if (DeliveryChain::cameRound(this, m_health, m_loopWarned, m_context.connectorId)) return;
    const ConnectionHealth::Admit admit = m_health.admit(1);
    if (admit == ConnectionHealth::Admit::Skip) return;
    WriteBatch* batch = WriteBatch::current();
    if (batch != nullptr && batch->expectsSeveral() && admit == ConnectionHealth::Admit::Call) {
      std::vector<T>& held = heldBack(*batch);
      held.emplace_back();
      m_source.peek(held.back());  // this write's own sample
      return;
    }
    T sample{};
    m_source.peek(sample);

    std::unique_lock<std::mutex> lock(m_mutex);
    if (!enqueue(lock, sample)) return;
    sendIfIdle(lock);
  }

  bool flush(Clock::time_point deadline) override {
    std::unique_lock<std::mutex> lock(m_mutex);
    const std::uint64_t target = m_queuedTotal;
    return m_changed.wait_until(lock, deadline, [&] { return m_settledTotal >= target; });
  }

  void stop() override {
    std::unique_lock<std::mutex> lock(m_mutex);
    if (m_stopping) return;
    m_stopping = true;
    m_changed.notify_all();
    if (m_transport->onSendingThread()) {
      // Ended from inside its own call (a peer in this process that ends
      // the connection): nothing more goes out.
      m_ended = true;
      dropQueued(ConnectionHealth::Drop::Stopped);
      lock.unlock();
      m_transport->end();
      return;
    }
    // The batch out and those its answers chain take what is queued.
    const Clock::time_point deadline = Clock::now() + m_callTimeout;
    if (m_health.live()) sendIfIdle(lock);
    m_changed.wait_until(lock, deadline, [this] { return !m_inFlight; });
    m_ended = true;  // answers from now on chain nothing
    dropQueued(ConnectionHealth::Drop::Stopped);
    // A call still under way ends within the call time-out; nothing may be
    // delivered once stop() has returned.
    if (!m_changed.wait_until(lock, deadline + m_callTimeout, [this] { return !m_inFlight; }))
      Logger::warning("connection \"" + m_context.connectorId +
                      "\" still has a call in flight after its end");
    lock.unlock();
    m_transport->end();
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
  using Clock = PublisherBase::Clock;

  BatchQueue(Source& source, const ConnectionSettings& settings, PublisherContext context,
             std::unique_ptr<BatchTransport<T>> transport)
      : m_source(source),
        m_capacity(static_cast<std::size_t>(std::max(1L, settings.bufferLength))),
        m_batchMax(static_cast<std::size_t>(
            std::max(1L, std::min(settings.batchMax, settings.bufferLength)))),
        m_dropOldest(settings.fullPolicy == ConnectionSettings::FullPolicy::DropOldest),
        m_callTimeout(settings.callTimeoutMs > 0 ? std::chrono::milliseconds(settings.callTimeoutMs)
                                                 : CallTimeout::get()),
        m_context(std::move(context)),
        m_health(m_context.peerLossTimeout),
        m_transport(std::move(transport)) {}

  // What one open WriteBatch holds back for this connection, queued when
  // the batch closes.
  class HeldBack : public BatchFlush {
   public:
    explicit HeldBack(std::weak_ptr<BatchQueue> owner) : m_owner(std::move(owner)) {}
    void flushBatch() override {
      if (auto queue = m_owner.lock()) queue->queueHeldBack(samples);
    }
    std::vector<T> samples;

   private:
    std::weak_ptr<BatchQueue> m_owner;
  };

  std::vector<T>& heldBack(WriteBatch& batch) {
    if (auto* held = static_cast<HeldBack*>(batch.deferred(this))) return held->samples;
    auto held = std::make_shared<HeldBack>(this->weak_from_this());
    std::vector<T>& samples = held->samples;
    batch.deferFlush(this, std::move(held));
    return samples;
  }

  // Queues a closed batch's samples in order (waiting for room, or dropping
  // the oldest, as one write would) and hands them to the transport unless
  // a batch is out already, whose answer then takes them.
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
        m_queuedTotal += fit;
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
    sendIfIdle(lock);
  }

  // Puts `sample` at the back of the queue, making room as the policy says.
  // False when the sample was dropped instead (counted).
  bool enqueue(std::unique_lock<std::mutex>& lock, const T& sample) {
    while (!m_stopping && m_queue.size() >= m_capacity) {
      if (m_dropOldest) {
        m_queue.pop_front();
        ++m_settledTotal;
        m_health.dropped(ConnectionHealth::Drop::QueueFull, 1);
        break;
      }
      if (!m_inFlight) {
        // Nothing is out whose answer would make room: send now.
        sendIfIdle(lock);
        continue;
      }
      m_changed.wait(lock);
      if (!m_health.live()) {
        // The batch out failed; the queue went with it.
        m_health.dropped(ConnectionHealth::Drop::Failed, 1);
        return false;
      }
    }
    if (m_stopping) {
      m_health.dropped(ConnectionHealth::Drop::Stopped, 1);
      return false;
    }
    m_queue.push_back(sample);
    ++m_queuedTotal;
    return true;
  }

  // Moves the next batch (at most the batch size) from the queue into
  // `batch`, which is empty. Under the lock.
  void takeBatch(std::vector<T>& batch) {
    const auto end =
        m_queue.begin() + static_cast<std::ptrdiff_t>(std::min(m_queue.size(), m_batchMax));
    batch.assign(m_queue.begin(), end);
    m_queue.erase(m_queue.begin(), end);
    m_changed.notify_all();  // room for blocked writers
  }

  // Hands the queue to the transport when nothing is out. Called with the
  // lock held; released around the send, and held again on return.
  void sendIfIdle(std::unique_lock<std::mutex>& lock) {
    if (m_inFlight || m_ended || m_queue.empty()) return;
    m_inFlight = true;
    std::vector<T> batch;
    batch.swap(m_spare);
    takeBatch(batch);
    lock.unlock();
    m_transport->send(batch);
    lock.lock();
    // The transport's empty buffer, kept for the next hand-over.
    if (batch.capacity() > m_spare.capacity()) m_spare.swap(batch);
  }

  // The transport's answer for the batch out (see BatchTransport::Answer).
  bool answered(const PushResult& outcome, std::vector<T>& batch) {
    const std::size_t n = batch.size();
    batch.clear();
    std::lock_guard<std::mutex> lock(m_mutex);
    m_settledTotal += n;
    const bool live = book(outcome, n);
    if (live && !m_ended && !m_queue.empty()) {
      takeBatch(batch);
      return true;
    }
    m_inFlight = false;
    m_changed.notify_all();
    return false;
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
    Logger::warning("connection \"" + m_context.connectorId + "\": its batch call failed with " +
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
    m_settledTotal += m_queue.size();
    m_queue.clear();
    m_changed.notify_all();
  }

  Source& m_source;
  const std::size_t m_capacity;
  const std::size_t m_batchMax;
  const bool m_dropOldest;
  const std::chrono::milliseconds m_callTimeout;  // the longest one call waits
  PublisherContext m_context;
  ConnectionHealth m_health;
  const std::unique_ptr<BatchTransport<T>> m_transport;

  mutable std::mutex m_mutex;  // guards everything below
  // Room in the queue, an answer, or the end.
  std::condition_variable m_changed;
  std::deque<T> m_queue;   // oldest first
  std::vector<T> m_spare;  // room for the next hand-over
  bool m_inFlight = false;  // a batch is out with the transport
  bool m_stopping = false;  // no more writes
  bool m_ended = false;     // no more batches
  // Samples ever queued, and of those the ones answered or dropped: a
  // sample leaves the queue in order, so flush() waits for the second to
  // reach what the first was.
  std::uint64_t m_queuedTotal = 0;
  std::uint64_t m_settledTotal = 0;

  std::atomic<bool> m_loopWarned{false};
  std::atomic<bool> m_lossReported{false};
};

}  // namespace RTC

#endif
