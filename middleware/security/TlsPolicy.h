#ifndef TAVRIN_MIDDLEWARE_TLSPOLICY_H
#define TAVRIN_MIDDLEWARE_TLSPOLICY_H

#include "middleware/base/InternalHeader.h"

typedef struct ssl_ctx_st SSL_CTX;

namespace RTC {

// The one TLS policy of every secure process of the system: components,
// tavrin-host, flowctl and the naming service's guard apply it to their
// ORB's TLS context, so that none of them accepts what another refuses.
//
// TLS 1.2 with forward-secret AEAD suites (the ORB's default context would
// take 1.0, and CBC suites). Not 1.3: there a client learns that its
// certificate was refused only after its first request has gone out, and
// the ORB then cannot tell a call that never ran from one that may have run
// (an exit would look done). In 1.2 the refusal ends the handshake, before
// any request is sent.
class TlsPolicy {
 public:
  // The suites, in OpenSSL's notation.
  static constexpr const char* kCiphers = "ECDHE+AESGCM:ECDHE+CHACHA20";

  // Sets versions and suites on `context`; false when OpenSSL refused one.
  static bool apply(SSL_CTX* context);
};

}  // namespace RTC

#endif
