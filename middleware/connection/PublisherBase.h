#ifndef TAVRIN_MIDDLEWARE_PUBLISHERBASE_H
#define TAVRIN_MIDDLEWARE_PUBLISHERBASE_H

#include "middleware/base/InternalHeader.h"

#include <chrono>

#include <SDOPackage.hh>

namespace RTC {

// Delivers the samples of one output port to one subscriber.
//
// update() is called on the writer's thread after every stored sample, from
// any number of writer threads at once; it must be safe to call
// concurrently. stop() is called once, by the thread that ends the
// connection, before the publisher is destroyed; after it returns update()
// may still be called but must deliver nothing. flush() may be called from
// any thread at any time before stop().
class PublisherBase {
 public:
  using Clock = std::chrono::steady_clock;

  virtual ~PublisherBase() = default;
  virtual void update() = 0;
  virtual void stop() = 0;
  // Waits until every sample handed to update() before the call has been
  // answered by the peer or counted as lost, at most until `deadline`;
  // false when the deadline came first. A connection that sends within
  // update(), or that by its nature keeps only the newest sample, has
  // nothing to wait for.
  virtual bool flush(Clock::time_point /*deadline*/) { return true; }
  // Adds the connection's "connector.stats.*" entries, if it keeps any.
  virtual void reportStats(SDOPackage::NVList&) const {}
};

}  // namespace RTC

#endif
