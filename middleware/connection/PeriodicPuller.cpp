/*
 * Runs a pull loop on its own thread against a steady clock, and stops it before unsubscribing the
 * consumer.
 */
#include "middleware/connection/PeriodicPuller.h"

#include <chrono>

namespace RTC {

PeriodicPuller::PeriodicPuller(std::unique_ptr<OutPortConsumer> consumer,
                               const SDOPackage::NVList& properties, double rateHz)
    : m_consumer(std::move(consumer)), m_properties(properties), m_rate(rateHz) {
  m_thread.start([this] { run(); });
}

PeriodicPuller::~PeriodicPuller() {
  m_thread.stop();
  m_consumer->unsubscribeInterface(m_properties);
}

void PeriodicPuller::run() {
  const auto period = ConnectionThread::periodOf(m_rate);
  auto next = std::chrono::steady_clock::now();
  while (!m_thread.stopping()) {
    m_consumer->pull();
    next += period;
    const auto now = std::chrono::steady_clock::now();
    // After an overrun the schedule restarts from now: with a 10 ms period, a 35 ms pull is
    // followed by one immediate pull, not a burst.
    if (next < now) next = now;
    if (!m_thread.waitUntil(next)) return;
  }
}

}  // namespace RTC
