#include "dataport/corba/PutBatchCall.h"

// The call is made with the ORB's own client parts (the connection it holds
// for a call, the request and reply it writes and reads), which its stubs
// use in one piece; their headers come with the ORB this project builds.
#include <omniORB4/CORBA.h>
#include <omniORB4/IOP_C.h>
#include <omniORB4/callDescriptor.h>
#include <omniORB4/minorCode.h>
#include <omniORB4/omniInternal.h>
#include <omniORB4/internal/giopStrand.h>
#include <omniORB4/internal/giopStream.h>
#include <omniORB4/internal/giopRope.h>
#include <omniORB4/internal/GIOP_C.h>
#include <omniORB4/internal/orbParameters.h>
#include <omniORB4/internal/remoteIdentity.h>

namespace RTC {

namespace {

const char* const kNoUserExceptions[] = {nullptr};

// The request of put_batch(in any samples), which returns nothing and
// raises no user exception. There is no local call: only a peer in another
// process is called this way.
class PutBatchDescriptor : public omniCallDescriptor {
 public:
  explicit PutBatchDescriptor(const CORBA::Any& samples)
      : omniCallDescriptor(nullptr, "put_batch", 10, 0, kNoUserExceptions, 0, 0),
        m_samples(&samples) {}

  void marshalArguments(cdrStream& stream) override { *m_samples >>= stream; }

  // The samples are the caller's, needed only while the request is written.
  void requestWritten() { m_samples = nullptr; }

 private:
  const CORBA::Any* m_samples;
};

// A failure the ORB's connection reports, as the exception its stubs would
// raise for it.
PushResult outcomeOf(const omni::giopStream::CommFailure& failure) {
  try {
    if (omni::is_COMM_FAILURE_minor(failure.minor()))
      throw CORBA::COMM_FAILURE(failure.minor(), failure.completed());
    if (!omni::orbParameters::throwTransientOnTimeOut &&
        failure.minor() == omni::TRANSIENT_CallTimedout)
      throw CORBA::TIMEOUT(failure.minor(), failure.completed());
    throw CORBA::TRANSIENT(failure.minor(), failure.completed());
  } catch (...) {
    return PushResult::ofCurrentException();
  }
}

}  // namespace

struct PutBatchCall::Parts {
  Parts(omniObjRef* reference, omniRemoteIdentity* remote, const CORBA::Any& samples)
      : identity(remote), ior(reference->_getIOR()), descriptor(samples) {
    descriptor.objref(reference);
  }

  ~Parts() {
    client.reset();  // gives the connection back (closing it if the reply was not read)
    ior->release();
    omni::internalLock->lock();
    identity->loseRef();  // may delete it, under the lock as the ORB does
    omni::internalLock->unlock();
  }

  omniRemoteIdentity* identity;  // a reference of ours
  omniIOR* ior;                  // ours
  PutBatchDescriptor descriptor;
  std::unique_ptr<omni::IOP_C_Holder> client;
};

PutBatchCall::PutBatchCall(std::unique_ptr<Parts> parts) : m_parts(std::move(parts)) {}

PutBatchCall::~PutBatchCall() = default;

std::unique_ptr<PutBatchCall> PutBatchCall::start(RTC::InPortAnyBatch_ptr peer,
                                                  const CORBA::Any& samples, long timeoutMs) {
  if (CORBA::is_nil(peer)) return nullptr;
  omniObjRef* reference = peer->_PR_getobj();
  omni::internalLock->lock();
  omniIdentity* identity = reference->_identity();
  omniRemoteIdentity* remote =
      identity != nullptr ? omniRemoteIdentity::downcast(identity) : nullptr;
  if (remote == nullptr) {  // in this process
    omni::internalLock->unlock();
    return nullptr;
  }
  remote->gainRef();
  omni::internalLock->unlock();

  auto parts = std::make_unique<Parts>(reference, remote, samples);
  // The deadline of the whole call, as the stub sets it.
  omni_time_t deadline;
  if (timeoutMs > 0) {
    omni_thread::get_time(deadline, omni_time_t(static_cast<unsigned long>(timeoutMs / 1000),
                                                static_cast<unsigned long>(timeoutMs % 1000) *
                                                    1000000UL));
  } else if (omni::orbParameters::clientCallTimeOutPeriod) {
    omni_thread::get_time(deadline, omni::orbParameters::clientCallTimeOutPeriod);
  }
  try {
    // The writer sends only over a connection to the peer that is open and
    // free: waiting for one (the ORB's limit of connections to a peer
    // reached) or opening one is left to the connection's thread. A
    // deadline that has passed already makes the ORB refuse at once
    // instead of waiting; a new connection is opened only when the request
    // is written, and is not.
    omni_time_t now;
    omni_thread::get_time(now);
    parts->descriptor.setDeadline(now);
    parts->client = std::make_unique<omni::IOP_C_Holder>(
        parts->ior, remote->key(), remote->keysize(), remote->rope(), &parts->descriptor);
    omni::IOP_C& client = *parts->client;
    auto& giop = static_cast<omni::GIOP_C&>(client);
    if (giop.strand().connection == nullptr) return nullptr;  // not open yet
    parts->descriptor.setDeadline(deadline);
    giop.setDeadline(deadline);
    parts->descriptor.initialiseCall(client.getStream());
    client.InitialiseRequest();
  } catch (...) {
    // Nothing whole reached the peer: the request ends in writing it, and a
    // peer takes no part of one it has not read to the end.
    return nullptr;
  }
  parts->descriptor.requestWritten();
  return std::unique_ptr<PutBatchCall>(new PutBatchCall(std::move(parts)));
}

PutBatchCall::Reply PutBatchCall::finish(PushResult& outcome) {
  omni::IOP_C& client = *m_parts->client;
  cdrStream& stream = client.getStream();
  try {
    switch (client.ReceiveReply()) {
      case GIOP::NO_EXCEPTION:
        m_parts->descriptor.unmarshalReturnedValues(stream);
        client.RequestCompleted();
        outcome = PushResult::sent();
        return Reply::Answered;
      case GIOP::USER_EXCEPTION: {
        // put_batch declares none: the ORB's answer is CORBA::UNKNOWN.
        CORBA::String_var repoId(stream.unmarshalRawString());
        m_parts->descriptor.userException(stream, &client, repoId.in());
        client.RequestCompleted(1);
        outcome = PushResult{PushResult::Outcome::Refused, "UNKNOWN"};
        return Reply::Answered;
      }
      default:
        // Forwarded elsewhere, or asked for another addressing: the
        // ordinary call follows that; this peer did not take the batch.
        client.RequestCompleted(1);
        return Reply::SendAgain;
    }
  } catch (const omni::giopStream::CommFailure& failure) {
    // A connection the peer closed before it read the request: the ORB
    // sends such a call again.
    if (failure.retry()) return Reply::SendAgain;
    outcome = outcomeOf(failure);
    return Reply::Answered;
  } catch (...) {
    outcome = PushResult::ofCurrentException();
    return Reply::Answered;
  }
}

}  // namespace RTC
