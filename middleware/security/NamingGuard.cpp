// A plug-in for Debian's omniNames on TLS (scripts/run --security loads it
// with LD_PRELOAD next to the ORB's TLS transport). It does two things:
//
// - It checks every call against a list of the naming service's
//   operations: those that only read (resolve, list, the name conversions
//   of NamingContextExt, a binding iterator's next_one, next_n and destroy,
//   the ORB's _is_a and _non_existent) are open to every caller with a
//   verified certificate; those that change the tree of names (bind,
//   rebind, bind_context, rebind_context, unbind, new_context,
//   bind_new_context, a naming context's destroy) need the connect
//   permission; any other operation is refused to everyone. A refused
//   call is answered with NO_PERMISSION and one line on standard error.
//   Callers without a verified certificate never get this far: the TLS
//   transport refuses them.
//
// - It gives the transport the system's TLS policy (see TlsPolicy), which
//   the ORB's configuration file cannot express.

#include <cstdio>
#include <cstring>
#include <string>

#include <omniORB4/CORBA.h>
#include <omniORB4/internal/initialiser.h>
#include <omniORB4/omniInterceptors.h>
#include <omniORB4/sslContext.h>
// The target's object key and the servant it names.
#include <omniORB4/internal/giopStrand.h>
#include <omniORB4/internal/giopStream.h>
#include <omniORB4/internal/GIOP_S.h>
#include <omniORB4/internal/objectTable.h>
#include <openssl/x509.h>

#include "middleware/base/Logger.h"
#include "middleware/security/Permissions.h"
#include "middleware/security/TlsPolicy.h"

namespace {

enum class Needs { kCertificate, kConnect, kConnectUnlessIterator };

struct Rule {
  const char* operation;
  Needs needs;
};
constexpr Rule kRules[] = {
    // CosNaming::NamingContext and NamingContextExt: reading.
    {"resolve", Needs::kCertificate},
    {"list", Needs::kCertificate},
    {"to_name", Needs::kCertificate},
    {"to_string", Needs::kCertificate},
    {"to_url", Needs::kCertificate},
    {"resolve_str", Needs::kCertificate},
    // CosNaming::BindingIterator: what list() handed its caller.
    {"next_one", Needs::kCertificate},
    {"next_n", Needs::kCertificate},
    // The ORB's own: type checks and existence probes.
    {"_is_a", Needs::kCertificate},
    {"_non_existent", Needs::kCertificate},
    {"_not_existent", Needs::kCertificate},
    // Changing the tree.
    {"bind", Needs::kConnect},
    {"rebind", Needs::kConnect},
    {"bind_context", Needs::kConnect},
    {"rebind_context", Needs::kConnect},
    {"unbind", Needs::kConnect},
    {"new_context", Needs::kConnect},
    {"bind_new_context", Needs::kConnect},
    // Both interfaces have it: a binding iterator's ends a listing, a
    // naming context's takes the context (the root too) away for good.
    {"destroy", Needs::kConnectUnlessIterator},
};

// Whether the call's target is one of the service's binding iterators:
// the servant its object key names, in the ORB's table of active objects.
// Anything else (a naming context, a key that names nothing, a target
// given by reference rather than by key) is not.
bool targetsAnIterator(omni::GIOP_S& request) {
  if (request.keysize() < 0) return false;
  omni_tracedmutex_lock lock(*omni::internalLock);
  omniObjTableEntry* entry = omniObjTable::locateActive(
      request.key(), request.keysize(), omni::hash(request.key(), request.keysize()), false);
  if (entry == nullptr || entry->servant() == nullptr) return false;
  return entry->servant()->_ptrToInterface(CosNaming::BindingIterator::_PD_repoId) != nullptr &&
         entry->servant()->_ptrToInterface(CosNaming::NamingContext::_PD_repoId) == nullptr;
}

[[noreturn]] void refuse(const char* operation, X509* cert, const char* why) {
  // The operation's name is the caller's text and the certificate's name
  // need not be one that flowctl keys issued: both are shown with control
  // characters escaped, so that the report stays one line.
  const std::string shown = RTC::Logger::oneLine(std::string(operation).substr(0, 256));
  const std::string who =
      cert != nullptr ? "identity '" + RTC::Logger::oneLine(RTC::Permissions::holderOf(cert)) + "'"
                      : std::string("a caller without a verified certificate");
  const std::string line = "omniNames: refused '" + shown + "' from " + who + ": " + why + "\n";
  std::fputs(line.c_str(), stderr);
  throw CORBA::NO_PERMISSION(0, CORBA::COMPLETED_NO);
}

CORBA::Boolean checkNamingCall(omni::omniInterceptors::serverReceiveRequest_T::info_T& info) {
  const char* operation = info.operation();
  auto* cert = static_cast<X509*>(info.peerdetails());
  const Rule* rule = nullptr;
  for (const Rule& r : kRules)
    if (operation != nullptr && std::strcmp(r.operation, operation) == 0) rule = &r;
  if (operation == nullptr) operation = "";
  if (rule == nullptr) refuse(operation, cert, "no permission opens it");
  if (cert == nullptr) refuse(operation, cert, "it needs a verified certificate");
  if (rule->needs == Needs::kCertificate) return true;
  if (rule->needs == Needs::kConnectUnlessIterator && targetsAnIterator(info.giop_s)) return true;
  if (RTC::Permissions::ofCertificate(cert).allows(RTC::Permissions::kConnect)) return true;
  refuse(operation, cert, "it needs the connect permission");
}

// The transport's context with the system's TLS policy.
class PolicyContext : public sslContext {
 public:
  PolicyContext(const char* ca, const char* key, const char* password)
      : sslContext(ca, key, password) {}

 protected:
  void set_supported_versions() override {
    if (!RTC::TlsPolicy::apply(get_SSL_CTX()))
      std::fputs("omniNames: error: cannot set the TLS policy\n", stderr);
  }
};

// Installed when the library is loaded; the ORB runs it while it starts,
// after it has read its configuration and its own interceptor lists exist
// (as it does for its transports).
class Install : public omni::omniInitialiser {
 public:
  Install() { omni::omniInitialiser::install(this); }
  void attach() override {
    omniORB::getInterceptors()->serverReceiveRequest.add(checkNamingCall);
    // Before the transport makes its context, ours takes its place; after,
    // the policy goes onto the context it made, before any connection.
    if (sslContext::singleton == nullptr) {
      if (sslContext::certificate_authority_file != nullptr)
        sslContext::singleton =
            new PolicyContext(sslContext::certificate_authority_file, sslContext::key_file,
                              sslContext::key_file_password);
    } else if (!RTC::TlsPolicy::apply(sslContext::singleton->get_SSL_CTX())) {
      std::fputs("omniNames: error: cannot set the TLS policy\n", stderr);
    }
  }
  void detach() override {}
};
Install g_install;

}  // namespace
