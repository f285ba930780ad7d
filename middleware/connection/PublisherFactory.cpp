/*
 * Parses the connection properties and builds the matching publisher around the consumer, which
 * that publisher then owns. Only the New kind is given the waker, and only the Periodic kind the
 * push rate.
 */
#include "middleware/connection/PublisherFactory.h"

#include "middleware/connection/ConnectionSettings.h"
#include "middleware/connection/PublisherFlush.h"
#include "middleware/connection/PublisherNew.h"
#include "middleware/connection/PublisherPeriodic.h"

namespace RTC {

std::shared_ptr<PublisherBase> PublisherFactory::create(std::unique_ptr<InPortConsumer> consumer,
                                                        const SDOPackage::NVList& properties,
                                                        PublisherWaker& waker,
                                                        const PublisherContext& context) const {
  const ConnectionSettings settings = ConnectionSettings::from(properties);
  switch (settings.subscription) {
    case ConnectionSettings::Subscription::Flush:
      return std::make_shared<PublisherFlush>(std::move(consumer), properties, context);
    case ConnectionSettings::Subscription::New:
      // Goes through create() because the constructor is private: this publisher needs a
      // shared_ptr owner for weak_from_this() to work.
      return PublisherNew::create(std::move(consumer), properties, waker, context);
    case ConnectionSettings::Subscription::Periodic:
      return std::make_shared<PublisherPeriodic>(std::move(consumer), properties,
                                                 settings.pushRate, context);
  }
  // Reached only if `subscription` holds none of the three values above.
  return nullptr;
}

}  // namespace RTC
