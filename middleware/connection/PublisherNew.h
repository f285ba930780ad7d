#ifndef TAVRIN_MIDDLEWARE_PUBLISHERNEW_H
#define TAVRIN_MIDDLEWARE_PUBLISHERNEW_H

#include "middleware/base/InternalHeader.h"

#include <atomic>
#include <memory>

#include <SDOPackage.hh>

#include "middleware/connection/ConnectionHealth.h"
#include "middleware/connection/ConnectionThread.h"
#include "middleware/connection/InPortConsumer.h"
#include "middleware/connection/PublisherBase.h"
#include "middleware/connection/PublisherContext.h"
#include "middleware/connection/PublisherWaker.h"

namespace RTC {

// Hands the newest sample to a thread of its own, which pushes it: the
// writer never waits for the peer. Samples written while a push is under
// way collapse into one, the newest, so a slow peer loses the older ones
// and delays no one else.
//
// Threads: update() from any writer thread; the push thread is owned and
// joined by stop() (or the destructor). stop() lets the thread finish the
// push under way and then push the sample that came meanwhile, if the peer
// is live (each bounded by the call time-out); one it cannot send it
// counts as dropped (stopped). The writer does not wake the push
// thread itself: the port's waker does, so that many subscribers cost the
// writer no more than one. Made with create(), always owned by a
// shared_ptr.
class PublisherNew : public PublisherBase,
                     public Wakeable,
                     public std::enable_shared_from_this<PublisherNew> {
 public:
  static std::shared_ptr<PublisherNew> create(std::unique_ptr<InPortConsumer> consumer,
                                              const SDOPackage::NVList& properties,
                                              PublisherWaker& waker, PublisherContext context);
  ~PublisherNew() override;

  void update() override;
  void stop() override;
  void reportStats(SDOPackage::NVList& properties) const override;
  void wakeNow() override;

 private:
  PublisherNew(std::unique_ptr<InPortConsumer> consumer, const SDOPackage::NVList& properties,
               PublisherWaker& waker, PublisherContext context);
  void run();

  PublisherWaker& m_waker;
  std::unique_ptr<InPortConsumer> m_consumer;
  PublisherContext m_context;
  ConnectionHealth m_health;
  std::atomic<bool> m_lossReported{false};
  SDOPackage::NVList m_properties;
  std::atomic<bool> m_pending{false};  // a sample came since the last push
  ConnectionThread m_thread;           // last: stopped before the rest goes
};

}  // namespace RTC

#endif
