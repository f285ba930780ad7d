#include <chrono>

#include "middleware/ConnectionSettings.h"
#include "middleware/PeriodicPuller.h"
#include "middleware/PublisherFactory.h"
#include "middleware/PublisherFlush.h"
#include "middleware/PublisherNew.h"
#include "middleware/PublisherPeriodic.h"

namespace RTC {

namespace {
std::chrono::steady_clock::duration periodOf(double rateHz) {
  return std::chrono::duration_cast<std::chrono::steady_clock::duration>(
      std::chrono::duration<double>(1.0 / rateHz));
}
}  // namespace

// Flush

PublisherFlush::PublisherFlush(std::unique_ptr<InPortConsumer> consumer,
                               const SDOPackage::NVList& properties)
    : m_consumer(std::move(consumer)), m_properties(properties) {}

PublisherFlush::~PublisherFlush() { m_consumer->unsubscribeInterface(m_properties); }

void PublisherFlush::update() {
  if (!m_stopped.load(std::memory_order_acquire)) m_consumer->push();
}

void PublisherFlush::stop() { m_stopped.store(true, std::memory_order_release); }

// New

std::shared_ptr<PublisherNew> PublisherNew::create(std::unique_ptr<InPortConsumer> consumer,
                                                   const SDOPackage::NVList& properties,
                                                   PublisherWaker& waker) {
  return std::shared_ptr<PublisherNew>(new PublisherNew(std::move(consumer), properties, waker));
}

PublisherNew::PublisherNew(std::unique_ptr<InPortConsumer> consumer,
                           const SDOPackage::NVList& properties, PublisherWaker& waker)
    : m_waker(waker), m_consumer(std::move(consumer)), m_properties(properties) {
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
  m_waker.request(weak_from_this());
}

void PublisherNew::wakeNow() {
  std::lock_guard<std::mutex> lock(m_mutex);
  m_wake.notify_one();
}

void PublisherNew::run() {
  std::unique_lock<std::mutex> lock(m_mutex);
  while (true) {
    m_wake.wait(lock, [this] { return m_stopped || m_pending.load(std::memory_order_acquire); });
    if (m_stopped) return;
    m_pending.store(false, std::memory_order_release);
    lock.unlock();
    m_consumer->push();
    lock.lock();
  }
}

void PublisherNew::stop() {
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_stopped = true;
  }
  m_wake.notify_all();
  if (m_thread.joinable() && m_thread.get_id() != std::this_thread::get_id()) m_thread.join();
}

// Periodic

PublisherPeriodic::PublisherPeriodic(std::unique_ptr<InPortConsumer> consumer,
                                     const SDOPackage::NVList& properties, double rateHz)
    : m_consumer(std::move(consumer)), m_properties(properties), m_rate(rateHz) {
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
    if (m_wake.wait_until(lock, next, [this] { return m_stopped; })) return;
    next += period;
    const auto now = std::chrono::steady_clock::now();
    if (next < now) next = now + period;  // a slow peer: skip the missed ticks
    if (!m_pending.exchange(false, std::memory_order_acq_rel)) continue;
    lock.unlock();
    m_consumer->push();
    lock.lock();
  }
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
                                                        PublisherWaker& waker) const {
  const ConnectionSettings settings = ConnectionSettings::from(properties);
  switch (settings.subscription) {
    case ConnectionSettings::Subscription::Flush:
      return std::make_shared<PublisherFlush>(std::move(consumer), properties);
    case ConnectionSettings::Subscription::New:
      return PublisherNew::create(std::move(consumer), properties, waker);
    case ConnectionSettings::Subscription::Periodic:
      return std::make_shared<PublisherPeriodic>(std::move(consumer), properties,
                                                 settings.pushRate);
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
  if (m_thread.joinable()) m_thread.join();
  m_consumer->unsubscribeInterface(m_properties);
}

void PeriodicPuller::run() {
  const auto period = periodOf(m_rate);
  auto next = std::chrono::steady_clock::now();
  std::unique_lock<std::mutex> lock(m_mutex);
  while (!m_stopped) {
    lock.unlock();
    m_consumer->pull();
    lock.lock();
    next += period;
    const auto now = std::chrono::steady_clock::now();
    if (next < now) next = now;
    if (m_wake.wait_until(lock, next, [this] { return m_stopped; })) return;
  }
}

}  // namespace RTC
