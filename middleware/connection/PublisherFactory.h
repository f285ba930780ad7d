#ifndef TAVRIN_MIDDLEWARE_PUBLISHERFACTORY_H
#define TAVRIN_MIDDLEWARE_PUBLISHERFACTORY_H

#include "middleware/base/InternalHeader.h"

#include <memory>

#include <SDOPackage.hh>

#include "middleware/connection/InPortConsumer.h"
#include "middleware/connection/PublisherBase.h"
#include "middleware/connection/PublisherContext.h"
#include "middleware/connection/PublisherWaker.h"

namespace RTC {

// Makes the publisher a push connection's "dataport.subscription_type"
// asks for, around a consumer that is already subscribed. `waker` wakes the
// push threads of "New" publishers; it must outlive them.
class PublisherFactory {
 public:
  virtual ~PublisherFactory() = default;

  std::shared_ptr<PublisherBase> create(std::unique_ptr<InPortConsumer> consumer,
                                        const SDOPackage::NVList& properties,
                                        PublisherWaker& waker,
                                        const PublisherContext& context) const;
};

}  // namespace RTC

#endif
