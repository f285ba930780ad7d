/*
 * Writers only set m_pending; run() looks at it on each tick and pushes if it was set. Several
 * writes between two ticks therefore cost one push.
 */
#include "middleware/connection/PublisherPeriodic.h"

#include <chrono>

#include "middleware/connection/PushRecord.h"

namespace RTC {

PublisherPeriodic::PublisherPeriodic(std::unique_ptr<InPortConsumer> consumer,
                                     const SDOPackage::NVList& properties, double rateHz,
                                     PublisherContext context)
    : m_consumer(std::move(consumer)),
      m_context(std::move(context)),
      m_health(m_context.peerLossTimeout),
      m_properties(properties),
      m_rate(rateHz) {
  m_thread.start([this] { run(); });
}

PublisherPeriodic::~PublisherPeriodic() {
  // Ends the push thread before the consumer it uses is unsubscribed.
  stop();
  m_consumer->unsubscribeInterface(m_properties);
}

void PublisherPeriodic::update() { m_pending.store(true, std::memory_order_release); }

void PublisherPeriodic::run() {
  const auto period = ConnectionThread::periodOf(m_rate);
  auto next = std::chrono::steady_clock::now() + period;
  while (m_thread.waitUntil(next)) {
    next += period;
    const auto now = std::chrono::steady_clock::now();
    // With a 100 ms period, a push from 200 to 450 overruns the tick at 300. `next` becomes 400,
    // which is past, so it moves to 550 instead of firing a burst to catch up.
    if (next < now) next = now + period;  // a slow peer: skip the missed ticks
    if (!m_pending.exchange(false, std::memory_order_acq_rel)) continue;
    // The flag is already cleared, so a skipped sample is not retried on the next tick.
    if (m_health.admit() != ConnectionHealth::Admit::Skip)
      recordPush(m_consumer->tryPush(), m_health, m_context, m_lossReported);
  }
  pushLastOnStop(m_pending, m_thread, *m_consumer, m_health, m_context, m_lossReported);
}

void PublisherPeriodic::reportStats(SDOPackage::NVList& properties) const {
  m_health.report(properties, 0);
}

void PublisherPeriodic::stop() { m_thread.stop(); }

}  // namespace RTC
