#ifndef TAVRIN_MIDDLEWARE_PUBLISHERPERIODIC_H
#define TAVRIN_MIDDLEWARE_PUBLISHERPERIODIC_H

#include "middleware/InternalHeader.h"

#include <atomic>
#include <memory>

#include <SDOPackage.hh>

#include "middleware/ConnectionHealth.h"
#include "middleware/ConnectionThread.h"
#include "middleware/InPortConsumer.h"
#include "middleware/PublisherBase.h"
#include "middleware/PublisherContext.h"

namespace RTC {

// Pushes the newest sample at a fixed rate from a thread of its own, on
// each tick that follows at least one write; the writer never waits.
//
// Threads: update() from any writer thread; the push thread is owned and
// joined by stop() (or the destructor).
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
