/*
 * Separates writing from pushing by way of m_pending. update() sets the flag and asks the waker,
 * whose thread calls wakeNow(); that wakes m_thread, where run() clears the flag and pushes.
 */
#include "middleware/connection/PublisherNew.h"

#include "middleware/connection/PushRecord.h"

namespace RTC {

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
  // Both threads start in the constructor's body, when every member that run() uses has been set
  // up.
  m_waker.start();
  m_thread.start([this] { run(); });
}

PublisherNew::~PublisherNew() {
  // The push thread has to end first, since run() still uses m_consumer.
  stop();
  m_consumer->unsubscribeInterface(m_properties);
}

void PublisherNew::update() {
  // Only the first sample after a push needs to wake the thread; the ones
  // after it are covered by that wake-up.
  if (m_pending.exchange(true, std::memory_order_acq_rel)) return;
  m_waker.request(weak_from_this());
}

void PublisherNew::wakeNow() { m_thread.wake(); }

void PublisherNew::run() {
  while (m_thread.waitFor([this] { return m_pending.load(std::memory_order_acquire); })) {
    // Cleared before the push, not after it: a sample written during the push sets the flag again
    // and gets a push of its own. Clearing it afterwards would lose that sample.
    m_pending.store(false, std::memory_order_release);
    // This thread is the connection's own: a probe may wait here.
    if (m_health.admit() != ConnectionHealth::Admit::Skip)
      recordPush(m_consumer->tryPush(), m_health, m_context, m_lossReported);
  }
  pushLastOnStop(m_pending, m_thread, *m_consumer, m_health, m_context, m_lossReported);
}

void PublisherNew::reportStats(SDOPackage::NVList& properties) const {
  m_health.report(properties, 0);
}

void PublisherNew::stop() { m_thread.stop(); }

}  // namespace RTC
