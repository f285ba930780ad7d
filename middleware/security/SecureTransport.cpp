#include "middleware/security/SecureTransport.h"

#include <memory>
#include <mutex>

#include <omniORB4/CORBA.h>
#include <omniORB4/omniInterceptors.h>
#include <omniORB4/sslContext.h>
#include <openssl/crypto.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

#include "middleware/security/Keystore.h"
#include "middleware/base/Logger.h"
#include "middleware/security/Permissions.h"
#include "middleware/security/TlsPolicy.h"

namespace RTC {

namespace {

// The system's TLS policy (see TlsPolicy) on the ORB's context.
class Context : public sslContext {
 public:
  Context(const char* ca, const char* key, const char* password) : sslContext(ca, key, password) {}

 protected:
  void set_supported_versions() override { TlsPolicy::apply(get_SSL_CTX()); }
};

// The file names live as long as the process: the ORB keeps the pointers.
std::string g_caFile;
std::string g_keyFile;
bool g_configured = false;

std::mutex g_failureMutex;
std::string g_failure;

// `first`: keep what was noted before (our own verdict on the peer's
// certificate says more than the alert we then send).
void noteFailure(const std::string& what, bool first = false) {
  std::lock_guard<std::mutex> lock(g_failureMutex);
  if (!first || g_failure.empty()) g_failure = what;
}

int verifyCallback(int ok, X509_STORE_CTX* store) {
  if (!ok) {
    const int error = X509_STORE_CTX_get_error(store);
    noteFailure(std::string("the peer's certificate is refused here: ") +
                X509_verify_cert_error_string(error));
    return ok;
  }
  // A server's own certificate, checked by its client: it must carry the
  // serve permission, or any identity of the keystore could pose as a
  // component or as the naming service. Callers (the server's side of the
  // handshake) need no such thing.
  if (X509_STORE_CTX_get_error_depth(store) != 0) return ok;
  auto* ssl = static_cast<SSL*>(
      X509_STORE_CTX_get_ex_data(store, SSL_get_ex_data_X509_STORE_CTX_idx()));
  if (ssl == nullptr || SSL_is_server(ssl)) return ok;
  X509* cert = X509_STORE_CTX_get_current_cert(store);
  if (Permissions::ofCertificate(cert).allows(Permissions::kServe)) return ok;
  X509_STORE_CTX_set_error(store, X509_V_ERR_APPLICATION_VERIFICATION);
  noteFailure(std::string(SecureTransport::kNotAServer) + ": identity '" +
              Logger::oneLine(Permissions::holderOf(cert)) + "' lacks the serve permission");
  return 0;
}

void infoCallback(const SSL*, int where, int value) {
  if ((where & SSL_CB_ALERT) == 0 || std::string(SSL_alert_type_string(value)) != "F") return;
  // TLS 1.3's "certificate required" is newer than OpenSSL's names.
  const std::string alert =
      (value & 0xff) == 116 ? "certificate required" : SSL_alert_desc_string_long(value);
  if ((where & SSL_CB_READ) != 0)
    noteFailure("the peer refused the connection: " + alert);
  else
    noteFailure("refused the peer: " + alert, true);
}

// Who called: parsed once per certificate and kept with it.
struct Caller {
  std::string identity;
  Permissions permissions;
};

int g_callerIndex = -1;
std::mutex g_callerMutex;

void freeCaller(void*, void* ptr, CRYPTO_EX_DATA*, int, long, void*) {
  delete static_cast<Caller*>(ptr);
}

const Caller& callerOf(X509* cert) {
  std::lock_guard<std::mutex> lock(g_callerMutex);
  auto* known = static_cast<Caller*>(X509_get_ex_data(cert, g_callerIndex));
  if (known != nullptr) return *known;
  auto caller = std::make_unique<Caller>();
  caller->identity = Permissions::holderOf(cert);
  caller->permissions = Permissions::ofCertificate(cert);
  X509_set_ex_data(cert, g_callerIndex, caller.get());
  return *caller.release();
}

// The caller chose the operation's name: shown with control characters as
// \xNN, so that a refusal stays one line.
std::string printable(const char* text) {
  return Logger::oneLine(std::string(text).substr(0, 256));
}

CORBA::Boolean checkCall(omni::omniInterceptors::serverReceiveRequest_T::info_T& info) {
  const std::string operation = printable(info.operation());
  const unsigned needs = Permissions::requiredFor(info.operation());
  // Verified certificates only: the ORB hands out none for a peer whose
  // chain did not check out (nor for a peer on another transport).
  auto* cert = static_cast<X509*>(info.peerdetails());
  if (cert == nullptr) {
    Logger::error("refused '" + operation + "' from a caller without a verified certificate");
    throw CORBA::NO_PERMISSION(0, CORBA::COMPLETED_NO);
  }
  if (needs == Permissions::kReadOnly) return true;
  const Caller& caller = callerOf(cert);
  if (caller.permissions.allows(needs)) return true;
  Logger::error("refused '" + operation + "' from identity '" + printable(caller.identity.c_str()) +
                "': " +
                (needs == Permissions::kNobody
                     ? std::string("no permission opens it")
                     : std::string("it needs the ") + Permissions::nameOf(needs) + " permission"));
  throw CORBA::NO_PERMISSION(0, CORBA::COMPLETED_NO);
}

}  // namespace

void SecureTransport::configure(const std::string& keystoreDir, const std::string& identity) {
  // Before anything else of OpenSSL: no clean-up of its own at exit. The
  // ORB's threads are detached and run their thread-exit handlers after
  // they have told the ORB they are done, so one may still be ending while
  // the main thread runs the exit handlers; OpenSSL's would free that
  // thread's state under it, and the thread frees it again. The memory goes
  // with the process.
  OPENSSL_init_crypto(OPENSSL_INIT_NO_ATEXIT, nullptr);
  const Keystore keystore(keystoreDir);
  keystore.checkUsable(identity);
  g_caFile = keystore.caCertificate();
  g_keyFile = identity.empty() ? std::string() : keystore.identityFile(identity);
  sslContext::certificate_authority_file = g_caFile.c_str();
  sslContext::key_file = identity.empty() ? nullptr : g_keyFile.c_str();
  // The keys are not encrypted (their mode protects them); the ORB loads a
  // key only when it has a password, which then goes unused.
  sslContext::key_file_password = identity.empty() ? nullptr : "";
  sslContext::verify_mode = SSL_VERIFY_PEER | SSL_VERIFY_FAIL_IF_NO_PEER_CERT;
  sslContext::verify_callback = verifyCallback;
  sslContext::info_callback = infoCallback;
  if (sslContext::singleton == nullptr)
    sslContext::singleton = new Context(sslContext::certificate_authority_file,
                                        sslContext::key_file, sslContext::key_file_password);
  if (g_callerIndex < 0)
    g_callerIndex = X509_get_ex_new_index(0, nullptr, nullptr, nullptr, freeCaller);
  g_configured = true;
}

bool SecureTransport::configured() { return g_configured; }

std::vector<std::string> SecureTransport::orbArguments() {
  return {"-ORBclientTransportRule", "* ssl",
          "-ORBserverTransportRule", "* ssl",
          // A peer that connects and never finishes its handshake holds a
          // thread no longer than an unfinished message does.
          "-ORBsslAcceptTimeOut", "2000"};
}

std::string SecureTransport::tlsEndpoint(const std::string& endpoint) {
  if (endpoint.rfind("giop:ssl:", 0) == 0) return endpoint;
  if (endpoint.rfind("giop:tcp:", 0) == 0) return "giop:ssl:" + endpoint.substr(9);
  return {};
}

void SecureTransport::installAccessCheck() {
  omniORB::getInterceptors()->serverReceiveRequest.add(checkCall);
}

std::string SecureTransport::takeHandshakeFailure() {
  std::lock_guard<std::mutex> lock(g_failureMutex);
  std::string out;
  out.swap(g_failure);
  return out;
}

bool SecureTransport::handshakeFailed() {
  std::lock_guard<std::mutex> lock(g_failureMutex);
  return !g_failure.empty();
}

}  // namespace RTC
