#ifndef TAVRIN_MIDDLEWARE_PUSHRECORD_H
#define TAVRIN_MIDDLEWARE_PUSHRECORD_H

#include "middleware/base/InternalHeader.h"

#include <atomic>

#include "middleware/connection/ConnectionHealth.h"
#include "middleware/connection/ConnectionThread.h"
#include "middleware/connection/InPortConsumer.h"
#include "middleware/connection/PublisherContext.h"
#include "middleware/connection/PushResult.h"

namespace RTC {

// Books a push's outcome; the first time the connection counts as lost,
// the port is told (from its worker: ending a connection stops its
// publisher, which must not happen on the publisher's own thread).
// `lossReported` is the publisher's own flag for that first time.
void recordPush(const PushResult& result, ConnectionHealth& health,
                const PublisherContext& context, std::atomic<bool>& lossReported);

// The last push of a connection thread that is ending (New, Periodic): the
// newest sample still `pending` goes out once, unless the stop came from
// inside the thread's own call or the peer cannot take it, when it is
// counted as dropped on stopping.
void pushLastOnStop(std::atomic<bool>& pending, const ConnectionThread& thread,
                    InPortConsumer& consumer, ConnectionHealth& health,
                    const PublisherContext& context, std::atomic<bool>& lossReported);

}  // namespace RTC

#endif
