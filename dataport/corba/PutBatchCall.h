#ifndef TAVRIN_DATAPORT_CORBA_PUTBATCHCALL_H
#define TAVRIN_DATAPORT_CORBA_PUTBATCHCALL_H

#include "middleware/base/InternalHeader.h"

#include <memory>

#include <DataPort.hh>

#include "middleware/connection/PushResult.h"

namespace RTC {

// One put_batch call split in two: the request goes out on the thread that
// starts the call, which returns as soon as it is on the wire; the reply is
// taken later by another thread. A writer that finds its connection idle
// sends the batch itself this way, so the sample leaves without waiting for
// the connection's thread to wake, and that thread only waits for the
// answer.
//
// Only for a peer the ORB reaches over a connection (in another process).
// Anything this call cannot finish itself goes the ORB's ordinary way,
// with its retries: a peer in this process, a request that could not be
// sent, a reply that forwards elsewhere, a connection the peer closed
// before it read the request. In each of those the peer has not taken the
// batch, so sending it again loses and repeats nothing.
//
// Threads: start() on one thread, then finish() once on any one thread;
// the call holds its connection to the peer until it is destroyed.
class PutBatchCall {
 public:
  enum class Reply {
    Answered,  // the peer answered or the call failed: `outcome` says which
    SendAgain  // the peer did not take the request: send it the ordinary way
  };

  // Sends `samples` to `peer` now, on this thread. The whole call has
  // `timeoutMs` (the ORB's call time-out when 0). Null when the peer is in
  // this process or the request could not go out; the peer took nothing
  // then.
  static std::unique_ptr<PutBatchCall> start(RTC::InPortAnyBatch_ptr peer,
                                             const CORBA::Any& samples, long timeoutMs);

  // Waits for the reply, within the call's deadline.
  Reply finish(PushResult& outcome);

  ~PutBatchCall();
  PutBatchCall(const PutBatchCall&) = delete;
  PutBatchCall& operator=(const PutBatchCall&) = delete;

  struct Parts;  // the ORB's side of the call

 private:
  explicit PutBatchCall(std::unique_ptr<Parts> parts);
  std::unique_ptr<Parts> m_parts;
};

}  // namespace RTC

#endif
