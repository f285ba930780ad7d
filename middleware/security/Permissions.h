#ifndef TAVRIN_MIDDLEWARE_PERMISSIONS_H
#define TAVRIN_MIDDLEWARE_PERMISSIONS_H

#include "middleware/base/InternalHeader.h"

#include <string>

typedef struct x509_st X509;

namespace RTC {

// What an identity of a keystore may do to the processes that trust it.
// The set travels inside the identity's certificate, signed by the
// keystore's authority, as a subjectAltName URI
//   urn:tavrin:allow:data+connect
// so that a process checks a caller with nothing but the authority's
// certificate: no file to keep in step between hosts.
class Permissions {
 public:
  enum Bit : unsigned {
    kData = 1u << 0,       // put, put_batch, get
    kConnect = 1u << 1,    // connect, disconnect, notify_*, get_connector_profiles
    kLifecycle = 1u << 2,  // activate/deactivate/reset, exit, initialize, finalize, ...
    // Not a call it may make but what it may be: a server that the
    // keystore's clients trust (a component, tavrin-host, the naming
    // service, flowctl's own in-port). A client refuses the TLS handshake
    // with a server whose certificate lacks it.
    kServe = 1u << 3,
    kConfigure = 1u << 4,  // set_parameter
  };
  static constexpr unsigned kAll = kData | kConnect | kLifecycle | kServe | kConfigure;
  // What an incoming call needs: one of the bits, nothing beyond a valid
  // certificate (kReadOnly), or nothing anyone may call (kNobody).
  static constexpr unsigned kReadOnly = 0;
  static constexpr unsigned kNobody = ~0u;

  Permissions() = default;
  explicit Permissions(unsigned bits) : m_bits(bits & kAll) {}

  // "data,connect", "lifecycle,serve", "all" (any order, repeats allowed).
  // Throws std::invalid_argument naming the word it does not know.
  static Permissions parse(const std::string& list);
  // The set a certificate carries; empty when it carries none.
  static Permissions ofCertificate(X509* certificate);
  // The certificate's common name (the identity's name), "(no name)" when
  // it has none. Raw: a certificate not issued by flowctl keys may hold any
  // character, so a report shows it through Logger::oneLine.
  static std::string holderOf(X509* certificate);
  // What a call of `operation` (its GIOP operation name) needs.
  static unsigned requiredFor(const char* operation);
  // The name of a single bit ("data"), for messages.
  static const char* nameOf(unsigned bit);

  bool allows(unsigned required) const {
    return required != kNobody && (m_bits & required) == required;
  }
  unsigned bits() const { return m_bits; }
  // "data,connect", "all" or "none".
  std::string toString() const;
  // The subjectAltName URI that carries the set.
  std::string uri() const;

  static constexpr const char* kUriPrefix = "urn:tavrin:allow:";

 private:
  unsigned m_bits = 0;
};

}  // namespace RTC

#endif
