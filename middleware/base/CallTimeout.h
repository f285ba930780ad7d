#ifndef TAVRIN_MIDDLEWARE_CALLTIMEOUT_H
#define TAVRIN_MIDDLEWARE_CALLTIMEOUT_H

#include "middleware/base/InternalHeader.h"

#include <atomic>
#include <chrono>

namespace RTC {

// The longest a remote call of this process waits for its answer, as the
// manager gave it to the ORB (--call-timeout); other waits that end with a
// call, such as draining a connection, are bounded by it too.
//
// Threads: any.
class CallTimeout {
 public:
  static void set(std::chrono::milliseconds timeout) { s_ms.store(timeout.count()); }
  static std::chrono::milliseconds get() { return std::chrono::milliseconds(s_ms.load()); }

 private:
  static inline std::atomic<long long> s_ms{1000};
};

}  // namespace RTC

#endif
