/*
 * Delivers a sample inside update() itself and books the outcome in m_health, which decides at the
 * next update() whether the peer is called, skipped or probed.
 */
#include "middleware/connection/PublisherFlush.h"

#include "middleware/base/BackgroundWorker.h"
#include "middleware/connection/DeliveryChain.h"
#include "middleware/connection/PushRecord.h"

namespace RTC {

PublisherFlush::PublisherFlush(std::unique_ptr<InPortConsumer> consumer,
                               const SDOPackage::NVList& properties, PublisherContext context)
    : m_consumer(std::move(consumer)),
      m_properties(properties),
      m_context(std::move(context)),
      m_health(m_context.peerLossTimeout) {}

PublisherFlush::~PublisherFlush() { m_consumer->unsubscribeInterface(m_properties); }

void PublisherFlush::update() {
  if (m_stopped.load(std::memory_order_acquire)) return;
  if (DeliveryChain::cameRound(this, m_health, m_loopWarned, m_context.connectorId)) return;
  switch (m_health.admit()) {
    case ConnectionHealth::Admit::Call: push(); return;
    case ConnectionHealth::Admit::Skip: return;
    case ConnectionHealth::Admit::Probe: break;
  }
  // The peer did not answer last time: ask again without holding up the
  // writer.
  std::weak_ptr<PublisherFlush> self = weak_from_this();
  // The weak pointer lets the publisher die while a probe is queued, and m_stopped is read again
  // because stop() may come before the probe runs. With no worker, or if post() refuses, the probe
  // runs here and the writer does wait.
  if (m_context.worker == nullptr ||
      !m_context.worker->post([self] {
        if (auto publisher = self.lock())
          if (!publisher->m_stopped.load(std::memory_order_acquire)) publisher->push();
      }))
    push();
}

void PublisherFlush::push() {
  // Must live until tryPush() has returned, so that cameRound() can recognize a delivery that
  // re-enters update() on this thread.
  const DeliveryChain link(this);
  recordPush(m_consumer->tryPush(), m_health, m_context, m_lossReported);
}

void PublisherFlush::stop() { m_stopped.store(true, std::memory_order_release); }

void PublisherFlush::reportStats(SDOPackage::NVList& properties) const {
  m_health.report(properties, 0);
}

}  // namespace RTC
