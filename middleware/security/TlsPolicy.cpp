/*
 * Pins an OpenSSL context to a single protocol version and the policy's suites.
 */
#include "middleware/security/TlsPolicy.h"

#include <openssl/ssl.h>

namespace RTC {

bool TlsPolicy::apply(SSL_CTX* context) {
  if (context == nullptr) return false;
  bool ok = SSL_CTX_set_min_proto_version(context, TLS1_2_VERSION) == 1;
  // The call stands left of && so it runs even after an earlier failure.
  ok = SSL_CTX_set_max_proto_version(context, TLS1_2_VERSION) == 1 && ok;
  ok = SSL_CTX_set_cipher_list(context, kCiphers) == 1 && ok;
  return ok;
}

}  // namespace RTC
