/*
 * Turns one push outcome into connection health and, once the connection counts as lost, hands the
 * port's callback to the worker.
 */
#include "middleware/PushRecord.h"

#include "middleware/BackgroundWorker.h"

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
  // Only Unreachable gets this far; the other outcomes have returned above.
  if (!health.lost() || !context.peerLost || context.worker == nullptr) return;
  if (lossReported.exchange(true)) return;
  // The task may run after this call returns, so it captures its own copy.
  const PublisherContext copy = context;
  context.worker->post([copy] { copy.peerLost(copy.connectorId); });
}

}  // namespace RTC
