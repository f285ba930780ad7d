#ifndef TAVRIN_MIDDLEWARE_CONNECTION_BATCHTRANSPORT_H
#define TAVRIN_MIDDLEWARE_CONNECTION_BATCHTRANSPORT_H

#include "middleware/base/InternalHeader.h"

#include <functional>
#include <vector>

#include "middleware/connection/PushResult.h"

namespace RTC {

// What a BatchQueue needs of the transport that carries its batches to one
// peer: a send that returns at once, with the peer's answer coming back
// later through the queue's answer function. One batch is out at a time:
// the queue calls send() only when the previous batch has been answered.
//
// Threads: start(), send() and end() on the queue's threads, under none of
// its locks; the answer function on whichever thread the transport learns
// the outcome on (never inside send()).
template <class T>
class BatchTransport {
 public:
  // Books the outcome of the batch that was out (`batch` still holds its
  // samples) and hands over the next one: true when `batch` now holds
  // samples that the transport sends at once, as if they came by send();
  // false when it is left empty and the transport waits for send().
  using Answer = std::function<bool(const PushResult& outcome, std::vector<T>& batch)>;

  virtual ~BatchTransport() = default;

  // Once, before the first send(). `connection` names the connection for
  // the delivery chain of the thread that makes the calls.
  virtual void start(Answer answer, const void* connection) = 0;

  // Takes the samples of `batch` (leaving it empty, possibly with another
  // buffer's room) and sends them without waiting for the peer.
  virtual void send(std::vector<T>& batch) = 0;

  // True on the thread that makes the calls and calls the answer function.
  virtual bool onSendingThread() const = 0;

  // No answer comes once end() has returned. From another thread it waits
  // for a call under way (bounded by the call time-out); from the sending
  // thread itself (a peer in this process that ends the connection inside
  // its own call) it only marks the end, and that call's answer is dropped.
  virtual void end() = 0;
};

}  // namespace RTC

#endif
