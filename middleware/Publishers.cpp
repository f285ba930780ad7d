/*
 * Moves samples between ports in four ways: pushing inside the write, pushing from a thread woken
 * by writes, pushing at a fixed rate, and pulling at a fixed rate. The three pushing classes share
 * record(), which handles the outcome and reports a lost peer through the worker. The threads
 * follow one pattern: wait on m_wake under m_mutex, release the mutex for the consumer's call, and
 * leave once m_stopped is set. create() picks the publisher from the connection's properties.
 */
#include <chrono>

#include "middleware/BackgroundWorker.h"
#include "middleware/ConnectionSettings.h"
#include "middleware/DeliveryChain.h"
#include "middleware/Logger.h"
#include "middleware/PeriodicPuller.h"
#include "middleware/PublisherFactory.h"
#include "middleware/PublisherFlush.h"
#include "middleware/PublisherNew.h"
#include "middleware/PublisherPeriodic.h"

namespace RTC {

namespace {
// Takes the period as seconds and converts it to clock ticks, dropping any fraction: 50 Hz gives
// 0.02 s, or 20 ms. The rate must be above zero.
std::chrono::steady_clock::duration periodOf(double rateHz) {
  return std::chrono::duration_cast<std::chrono::steady_clock::duration>(
      std::chrono::duration<double>(1.0 / rateHz));
}

// Books a push's outcome; the first time the connection counts as lost,
// the port is told (from its worker: ending a connection stops its
// publisher, which must not happen on the publisher's own thread).
void record(const PushResult& result, ConnectionHealth& health, const PublisherContext& context,
            std::atomic<bool>& lossReported) {
  switch (result.outcome) {
    case PushResult::Outcome::Sent: health.succeeded(1); return;
    case PushResult::Outcome::NothingNew: return;
    case PushResult::Outcome::Refused:
      // The peer is there: the sample is lost, the connection is not.
      health.refused(result.error, 1);
      return;
    case PushResult::Outcome::Unreachable: health.failed(result.error, 1); break;
  }
  // Reached for an unreachable peer alone. These tests come before the flag is taken, so a failure
  // that does not yet count as a loss does not use up the single report.
  if (!health.lost() || !context.peerLost || context.worker == nullptr) return;
  // Several writers can fail at once; the exchange lets one of them through.
  if (lossReported.exchange(true)) return;
  // The task may run after the publisher and its context are gone, so it carries a copy.
  const PublisherContext copy = context;
  context.worker->post([copy] { copy.peerLost(copy.connectorId); });
}
}  // namespace

// Flush

PublisherFlush::PublisherFlush(std::unique_ptr<InPortConsumer> consumer,
                               const SDOPackage::NVList& properties, PublisherContext context)
    : m_consumer(std::move(consumer)),
      m_properties(properties),
      m_context(std::move(context)),
      m_health(m_context.peerLossTimeout) {}

PublisherFlush::~PublisherFlush() { m_consumer->unsubscribeInterface(m_properties); }

void PublisherFlush::update() {
  if (m_stopped.load(std::memory_order_acquire)) return;
  if (DeliveryChain::contains(this)) {
    m_health.dropped(ConnectionHealth::Drop::Loop, 1);
    if (!m_loopWarned.exchange(true))
      Logger::warning("connection \"" + m_context.connectorId +
                      "\" loops back into its own port; samples that come round again are "
                      "dropped");
    return;
  }
  switch (m_health.admit()) {
    case ConnectionHealth::Admit::Call: push(); return;
    case ConnectionHealth::Admit::Skip: return;
    case ConnectionHealth::Admit::Probe: break;
  }
  // The peer did not answer last time: ask again without holding up the
  // writer.
  std::weak_ptr<PublisherFlush> self = weak_from_this();
  // With no worker, or when post() returns false, the probe runs here and this writer waits for
  // it.
  if (m_context.worker == nullptr ||
      !m_context.worker->post([self] {
        if (auto publisher = self.lock())
          if (!publisher->m_stopped.load(std::memory_order_acquire)) publisher->push();
      }))
    push();
}

void PublisherFlush::push() {
  const DeliveryChain link(this);
  record(m_consumer->tryPush(), m_health, m_context, m_lossReported);
}

// Sets a flag and does not wait: a push already under way on another thread runs to its end.
void PublisherFlush::stop() { m_stopped.store(true, std::memory_order_release); }

void PublisherFlush::reportStats(SDOPackage::NVList& properties) const {
  m_health.report(properties, 0);
}

// New

std::shared_ptr<PublisherNew> PublisherNew::create(std::unique_ptr<InPortConsumer> consumer,
                                                   const SDOPackage::NVList& properties,
                                                   PublisherWaker& waker,
                                                   PublisherContext context) {
  return std::shared_ptr<PublisherNew>(
      new PublisherNew(std::move(consumer), properties, waker, std::move(context)));
}

PublisherNew::PublisherNew(std::unique_ptr<InPortConsumer> consumer,
                           const SDOPackage::NVList& properties, PublisherWaker& waker,
                           PublisherContext context)
    : m_waker(waker),
      m_consumer(std::move(consumer)),
      m_context(std::move(context)),
      m_health(m_context.peerLossTimeout),
      m_properties(properties) {
  m_waker.start();
  m_thread = std::thread([this] { run(); });
}

PublisherNew::~PublisherNew() {
  stop();
  m_consumer->unsubscribeInterface(m_properties);
}

void PublisherNew::update() {
  // Only the first sample after a push needs to wake the thread; the ones
  // after it are covered by that wake-up.
  if (m_pending.exchange(true, std::memory_order_acq_rel)) return;
  // Once run() has ended the flag is no longer cleared, so at most one more request goes out, and
  // it pushes nothing.
  m_waker.request(weak_from_this());
}

void PublisherNew::wakeNow() {
  // update() sets m_pending without the mutex. Taking it here keeps the notice from falling
  // between run()'s test of the flag and its sleep, where it would be lost.
  std::lock_guard<std::mutex> lock(m_mutex);
  m_wake.notify_one();
}

void PublisherNew::run() {
  std::unique_lock<std::mutex> lock(m_mutex);
  while (true) {
    m_wake.wait(lock, [this] { return m_stopped || m_pending.load(std::memory_order_acquire); });
    if (m_stopped) return;
    // From here on a new write asks for another wake-up, so a sample that arrives during the push
    // is not missed.
    m_pending.store(false, std::memory_order_release);
    // A push can take long; holding the mutex would stall the waker in wakeNow() and, with it, the
    // other publishers it serves.
    lock.unlock();
    // This thread is the connection's own: a probe may wait here.
    if (m_health.admit() != ConnectionHealth::Admit::Skip)
      record(m_consumer->tryPush(), m_health, m_context, m_lossReported);
    lock.lock();
  }
}

void PublisherNew::reportStats(SDOPackage::NVList& properties) const {
  m_health.report(properties, 0);
}

void PublisherNew::stop() {
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_stopped = true;
  }
  m_wake.notify_all();
  // A thread cannot join itself. A second stop(), as from the destructor, finds nothing left to
  // join.
  if (m_thread.joinable() && m_thread.get_id() != std::this_thread::get_id()) m_thread.join();
}

// Periodic

PublisherPeriodic::PublisherPeriodic(std::unique_ptr<InPortConsumer> consumer,
                                     const SDOPackage::NVList& properties, double rateHz,
                                     PublisherContext context)
    : m_consumer(std::move(consumer)),
      m_context(std::move(context)),
      m_health(m_context.peerLossTimeout),
      m_properties(properties),
      m_rate(rateHz) {
  m_thread = std::thread([this] { run(); });
}

PublisherPeriodic::~PublisherPeriodic() {
  stop();
  m_consumer->unsubscribeInterface(m_properties);
}

void PublisherPeriodic::update() { m_pending.store(true, std::memory_order_release); }

void PublisherPeriodic::run() {
  const auto period = periodOf(m_rate);
  auto next = std::chrono::steady_clock::now() + period;
  std::unique_lock<std::mutex> lock(m_mutex);
  while (!m_stopped) {
    // True means stopped; a plain timeout returns false and is a tick, and a spurious wake-up goes
    // back to waiting.
    if (m_wake.wait_until(lock, next, [this] { return m_stopped; })) return;
    next += period;
    const auto now = std::chrono::steady_clock::now();
    // One late tick runs at once and the missed ones are not made up: with a 100 ms period, next
    // at 300 and now at 350, the following tick is at 450.
    if (next < now) next = now + period;  // a slow peer: skip the missed ticks
    if (!m_pending.exchange(false, std::memory_order_acq_rel)) continue;
    lock.unlock();
    if (m_health.admit() != ConnectionHealth::Admit::Skip)
      record(m_consumer->tryPush(), m_health, m_context, m_lossReported);
    lock.lock();
  }
}

void PublisherPeriodic::reportStats(SDOPackage::NVList& properties) const {
  m_health.report(properties, 0);
}

void PublisherPeriodic::stop() {
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_stopped = true;
  }
  m_wake.notify_all();
  if (m_thread.joinable() && m_thread.get_id() != std::this_thread::get_id()) m_thread.join();
}

// Factory

std::shared_ptr<PublisherBase> PublisherFactory::create(std::unique_ptr<InPortConsumer> consumer,
                                                        const SDOPackage::NVList& properties,
                                                        PublisherWaker& waker,
                                                        const PublisherContext& context) const {
  const ConnectionSettings settings = ConnectionSettings::from(properties);
  switch (settings.subscription) {
    case ConnectionSettings::Subscription::Flush:
      return std::make_shared<PublisherFlush>(std::move(consumer), properties, context);
    case ConnectionSettings::Subscription::New:
      return PublisherNew::create(std::move(consumer), properties, waker, context);
    case ConnectionSettings::Subscription::Periodic:
      return std::make_shared<PublisherPeriodic>(std::move(consumer), properties,
                                                 settings.pushRate, context);
  }
  return nullptr;
}

// Pull

PeriodicPuller::PeriodicPuller(std::unique_ptr<OutPortConsumer> consumer,
                               const SDOPackage::NVList& properties, double rateHz)
    : m_consumer(std::move(consumer)), m_properties(properties), m_rate(rateHz) {
  m_thread = std::thread([this] { run(); });
}

PeriodicPuller::~PeriodicPuller() {
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_stopped = true;
  }
  m_wake.notify_all();
  // Waits for a pull under way to return, so none is running when the consumer is unsubscribed.
  if (m_thread.joinable()) m_thread.join();
  m_consumer->unsubscribeInterface(m_properties);
}

void PeriodicPuller::run() {
  const auto period = periodOf(m_rate);
  // No period is added, so the first pull comes at once, unlike the first push of
  // PublisherPeriodic.
  auto next = std::chrono::steady_clock::now();
  std::unique_lock<std::mutex> lock(m_mutex);
  while (!m_stopped) {
    lock.unlock();
    m_consumer->pull();
    lock.lock();
    next += period;
    const auto now = std::chrono::steady_clock::now();
    // A late pull is followed directly by the next: with a 100 ms period and a first pull of 250
    // ms, next moves from 100 to 250 and the wait ends at once.
    if (next < now) next = now;
    if (m_wake.wait_until(lock, next, [this] { return m_stopped; })) return;
  }
}

}  // namespace RTC
