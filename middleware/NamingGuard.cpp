// A plug-in for Debian's omniNames on TLS (scripts/run --security loads it
// with LD_PRELOAD next to the ORB's TLS transport): every call that changes
// the names needs the connect permission in the caller's certificate, so
// that an identity of the keystore with data alone can look names up but
// not bind, rebind or unbind them. A call without it is answered with
// NO_PERMISSION and one line on standard error. Callers without a verified
// certificate never get this far: the TLS transport refuses them.

#include <cstdio>
#include <cstring>
#include <string>

#include <omniORB4/CORBA.h>
#include <omniORB4/internal/initialiser.h>
#include <omniORB4/omniInterceptors.h>
#include <openssl/x509.h>

#include "middleware/Permissions.h"

namespace {

// CosNaming::NamingContext(Ext) operations that change what names lead to.
constexpr const char* kChanging[] = {"bind",         "rebind",          "bind_context",
                                     "rebind_context", "unbind",        "bind_new_context",
                                     "new_context"};

std::string commonName(X509* cert) {
  char buffer[256] = {0};
  if (X509_NAME_get_text_by_NID(X509_get_subject_name(cert), NID_commonName, buffer,
                                sizeof buffer) < 0)
    return "(no name)";
  return buffer;
}

CORBA::Boolean checkNamingCall(omni::omniInterceptors::serverReceiveRequest_T::info_T& info) {
  const char* operation = info.operation();
  bool changing = false;
  for (const char* op : kChanging) changing = changing || std::strcmp(op, operation) == 0;
  if (!changing) return true;
  auto* cert = static_cast<X509*>(info.peerdetails());
  if (cert != nullptr &&
      RTC::Permissions::ofCertificate(cert).allows(RTC::Permissions::kConnect))
    return true;
  const std::string who = cert != nullptr ? "identity '" + commonName(cert) + "'"
                                          : std::string("a caller without a verified certificate");
  // Only the listed operations get here, so the line carries no text of the
  // caller's but its certificate's name, which the keystore's issue checked.
  std::fprintf(stderr, "omniNames: refused '%s' from %s: it needs the connect permission\n",
               operation, who.c_str());
  throw CORBA::NO_PERMISSION(0, CORBA::COMPLETED_NO);
}

// Installed when the library is loaded; the ORB runs it while it starts,
// after its own interceptor lists exist (as it does for its transports).
class Install : public omni::omniInitialiser {
 public:
  Install() { omni::omniInitialiser::install(this); }
  void attach() override { omniORB::getInterceptors()->serverReceiveRequest.add(checkNamingCall); }
  void detach() override {}
};
Install g_install;

}  // namespace
