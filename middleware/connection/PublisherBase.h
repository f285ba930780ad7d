#ifndef TAVRIN_MIDDLEWARE_PUBLISHERBASE_H
#define TAVRIN_MIDDLEWARE_PUBLISHERBASE_H

#include "middleware/base/InternalHeader.h"

#include <SDOPackage.hh>

namespace RTC {

// Delivers the samples of one output port to one subscriber.
//
// update() is called on the writer's thread after every stored sample, from
// any number of writer threads at once; it must be safe to call
// concurrently. stop() is called once, by the thread that ends the
// connection, before the publisher is destroyed; after it returns update()
// may still be called but must deliver nothing.
class PublisherBase {
 public:
  virtual ~PublisherBase() = default;
  virtual void update() = 0;
  virtual void stop() = 0;
  // Adds the connection's "connector.stats.*" entries, if it keeps any.
  virtual void reportStats(SDOPackage::NVList&) const {}
};

}  // namespace RTC

#endif
