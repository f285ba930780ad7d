#include "middleware/connection/PushRecord.h"

#include "middleware/base/BackgroundWorker.h"

namespace RTC {

void recordPush(const PushResult& result, ConnectionHealth& health,
                const PublisherContext& context, std::atomic<bool>& lossReported) {
  switch (result.outcome) {
    case PushResult::Outcome::Sent: health.succeeded(1); return;
    case PushResult::Outcome::NothingNew: return;
    case PushResult::Outcome::Refused:
      // The peer is there: the sample is lost, the connection is not.
      health.refused(result.error, 1);
      return;
    case PushResult::Outcome::Unreachable: health.failed(result.error, 1); break;
  }
  if (!health.lost() || !context.peerLost || context.worker == nullptr) return;
  if (lossReported.exchange(true)) return;
  const PublisherContext copy = context;
  context.worker->post([copy] { copy.peerLost(copy.connectorId); });
}

void pushLastOnStop(std::atomic<bool>& pending, const ConnectionThread& thread,
                    InPortConsumer& consumer, ConnectionHealth& health,
                    const PublisherContext& context, std::atomic<bool>& lossReported) {
  if (!pending.exchange(false, std::memory_order_acq_rel)) return;
  // Stopped from inside this thread's own call: nobody waits for the push,
  // and nothing may go out once stop() has returned.
  if (thread.stoppedFromWithin()) {
    health.dropped(ConnectionHealth::Drop::Stopped, 1);
    return;
  }
  if (!health.admitLast(1)) return;
  // The connection is ending: a failure here tells the port of no loss.
  lossReported.store(true, std::memory_order_relaxed);
  recordPush(consumer.tryPush(), health, context, lossReported);
}

}  // namespace RTC
