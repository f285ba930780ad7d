#ifndef TAVRIN_MIDDLEWARE_PUBLISHERPERIODIC_H
#define TAVRIN_MIDDLEWARE_PUBLISHERPERIODIC_H

#include "middleware/base/InternalHeader.h"

#include <atomic>
#include <memory>

#include <SDOPackage.hh>

#include "middleware/connection/ConnectionHealth.h"
#include "middleware/connection/ConnectionThread.h"
#include "middleware/connection/InPortConsumer.h"
#include "middleware/connection/PublisherBase.h"
#include "middleware/connection/PublisherContext.h"

namespace RTC {

// Pushes the newest sample at a fixed rate from a thread of its own, on
// each tick that follows at least one write; the writer never waits.
//
// Threads: update() from any writer thread; the push thread is owned and
// joined by stop() (or the destructor). stop() does not wait for the next
// tick: the thread finishes the push under way, then pushes the sample
// written since, if the peer is live (each bounded by the call time-out);
// one it cannot send it counts as dropped (stopped).
class PublisherPeriodic : public PublisherBase {
 public:
  PublisherPeriodic(std::unique_ptr<InPortConsumer> consumer, const SDOPackage::NVList& properties,
                    double rateHz, PublisherContext context);
  ~PublisherPeriodic() override;

  void update() override;
  void stop() override;
  void reportStats(SDOPackage::NVList& properties) const override;

 private:
  void run();

  std::unique_ptr<InPortConsumer> m_consumer;
  PublisherContext m_context;
  ConnectionHealth m_health;
  std::atomic<bool> m_lossReported{false};
  SDOPackage::NVList m_properties;
  const double m_rate;
  std::atomic<bool> m_pending{false};
  ConnectionThread m_thread;  // last: stopped before the rest goes
};

}  // namespace RTC

#endif
