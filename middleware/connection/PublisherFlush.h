#ifndef TAVRIN_MIDDLEWARE_PUBLISHERFLUSH_H
#define TAVRIN_MIDDLEWARE_PUBLISHERFLUSH_H

#include "middleware/base/InternalHeader.h"

#include <atomic>
#include <memory>

#include <SDOPackage.hh>

#include "middleware/connection/ConnectionHealth.h"
#include "middleware/connection/InPortConsumer.h"
#include "middleware/connection/PublisherBase.h"
#include "middleware/connection/PublisherContext.h"

namespace RTC {

// Pushes every sample inside the write, on the writer's thread: the
// writer waits for the peer. Writers may call update() concurrently; the
// consumer's push is safe for that.
//
// A peer that stops answering costs the writers one failed call: the
// connection then backs off (see ConnectionHealth) and its probes run on
// the port's worker, so a dead, paused or hung subscriber does not set the
// pace of the writers. A delivery that comes back round to this
// connection on the same thread (a loop of Flush hops within the process)
// is dropped and counted, with one warning.
class PublisherFlush : public PublisherBase,
                       public std::enable_shared_from_this<PublisherFlush> {
 public:
  PublisherFlush(std::unique_ptr<InPortConsumer> consumer, const SDOPackage::NVList& properties,
                 PublisherContext context);
  ~PublisherFlush() override;

  void update() override;
  void stop() override;
  void reportStats(SDOPackage::NVList& properties) const override;

 private:
  void push();

  std::unique_ptr<InPortConsumer> m_consumer;
  SDOPackage::NVList m_properties;  // the subscription, for unsubscribing
  PublisherContext m_context;
  ConnectionHealth m_health;
  std::atomic<bool> m_stopped{false};
  std::atomic<bool> m_loopWarned{false};
  std::atomic<bool> m_lossReported{false};
};

}  // namespace RTC

#endif
