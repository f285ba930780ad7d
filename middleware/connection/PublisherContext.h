#ifndef TAVRIN_MIDDLEWARE_PUBLISHERCONTEXT_H
#define TAVRIN_MIDDLEWARE_PUBLISHERCONTEXT_H

#include "middleware/base/InternalHeader.h"

#include <chrono>
#include <functional>
#include <string>

namespace RTC {

class BackgroundWorker;

// What a publisher needs of the port that owns its connection: the
// connection's id, a thread for chores that must not run on a writer's
// thread, and whom to tell once the peer counts as lost.
struct PublisherContext {
  std::string connectorId;
  BackgroundWorker* worker = nullptr;  // outlives the publisher
  // Called once, from the worker, when the connection has failed without a
  // success for peerLossTimeout (0: never).
  std::function<void(const std::string& connectorId)> peerLost;
  std::chrono::milliseconds peerLossTimeout{30000};
};

}  // namespace RTC

#endif
