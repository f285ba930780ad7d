#ifndef TAVRIN_MIDDLEWARE_PUBLISHERFLUSH_H
#define TAVRIN_MIDDLEWARE_PUBLISHERFLUSH_H

#include <atomic>
#include <memory>

#include <SDOPackage.hh>

#include "middleware/InPortConsumer.h"
#include "middleware/PublisherBase.h"

namespace RTC {

// Pushes every sample inside the write, on the writer's thread: the
// writer waits for the peer. Writers may call update() concurrently; the
// consumer's push is safe for that.
class PublisherFlush : public PublisherBase {
 public:
  PublisherFlush(std::unique_ptr<InPortConsumer> consumer, const SDOPackage::NVList& properties);
  ~PublisherFlush() override;

  void update() override;
  void stop() override;

 private:
  std::unique_ptr<InPortConsumer> m_consumer;
  SDOPackage::NVList m_properties;  // the subscription, for unsubscribing
  std::atomic<bool> m_stopped{false};
};

}  // namespace RTC

#endif
