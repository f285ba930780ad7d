#ifndef TAVRIN_MIDDLEWARE_SECURETRANSPORT_H
#define TAVRIN_MIDDLEWARE_SECURETRANSPORT_H

#include "middleware/base/InternalHeader.h"

#include <string>
#include <vector>

namespace RTC {

// Mutual TLS for one process's ORB, from a keystore (see Keystore): the
// ORB's TLS transport gets the authority's certificate and the process's
// own identity, demands a certificate signed by that authority from every
// peer, and speaks TLS only, in both directions. The process's outgoing
// calls (pushes, pulls, connects, naming lookups) carry its own identity,
// and go only to servers whose certificate carries the serve permission.
//
// With the access check installed, every incoming call is checked against
// the permissions in the caller's certificate (see Permissions) before it
// reaches a servant; a call without the permission is answered with
// NO_PERMISSION and reported in one line on standard error.
//
// Nothing of this runs unless configure() is called: a process without
// security keeps its plain path, with no check on any call.
class SecureTransport {
 public:
  // How a handshake failure that this process's own check of a server's
  // certificate (its serve permission) caused begins.
  static constexpr const char* kNotAServer = "the peer may not serve";

  // Before ORB_init. `identity` empty: a client that presents no
  // certificate (only useful to show that it is refused). Throws
  // KeystoreError when the keystore cannot serve it.
  static void configure(const std::string& keystoreDir, const std::string& identity);
  static bool configured();

  // The ORB arguments that keep the ORB on TLS alone.
  static std::vector<std::string> orbArguments();

  // "giop:ssl:HOST:PORT" for "giop:tcp:HOST:PORT" or "giop:ssl:..."; empty
  // for any other transport.
  static std::string tlsEndpoint(const std::string& endpoint);

  // After ORB_init: checks every incoming call.
  static void installAccessCheck();

  // What the last TLS handshake that failed in this process said (ours or
  // the peer's reason), "" when none failed. Cleared by the call.
  static std::string takeHandshakeFailure();
  // Whether one failed, without clearing it.
  static bool handshakeFailed();
};

}  // namespace RTC

#endif
