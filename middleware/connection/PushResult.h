#ifndef TAVRIN_MIDDLEWARE_PUSHRESULT_H
#define TAVRIN_MIDDLEWARE_PUSHRESULT_H

#include "middleware/base/InternalHeader.h"

#include <string>

namespace RTC {

// How one delivery to a peer went.
struct PushResult {
  enum class Outcome {
    Sent,        // the peer took the call
    NothingNew,  // nothing to send: the sample had gone out already
    Refused,     // the peer answered with an error: this sample is lost, the peer is there
    Unreachable  // no answer (COMM_FAILURE, TRANSIENT, OBJECT_NOT_EXIST, TIMEOUT)
  };
  Outcome outcome = Outcome::Sent;
  std::string error;  // the exception's name, for Refused and Unreachable

  static PushResult sent() { return {}; }
  // Classifies the exception being handled; call only inside a catch block.
  static PushResult ofCurrentException();
  bool failed() const { return outcome == Outcome::Refused || outcome == Outcome::Unreachable; }
};

}  // namespace RTC

#endif
