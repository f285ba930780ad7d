#ifndef TAVRIN_MIDDLEWARE_PUSHRECORD_H
#define TAVRIN_MIDDLEWARE_PUSHRECORD_H

#include "middleware/InternalHeader.h"

#include <atomic>

#include "middleware/ConnectionHealth.h"
#include "middleware/PublisherContext.h"
#include "middleware/PushResult.h"

namespace RTC {

// Books a push's outcome; the first time the connection counts as lost,
// the port is told (from its worker: ending a connection stops its
// publisher, which must not happen on the publisher's own thread).
// `lossReported` is the publisher's own flag for that first time.
void recordPush(const PushResult& result, ConnectionHealth& health,
                const PublisherContext& context, std::atomic<bool>& lossReported);

}  // namespace RTC

#endif
