// A system under --security attacked from outside, with real processes: the
// naming service's guard (which calls change the tree of names, and what it
// prints about a caller), who may serve, whether an object key can be
// guessed from another, a name taken over, and one TLS policy for the
// naming service and the components.

#include <sys/stat.h>

#include <memory>

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include "FaultSupport.h"

namespace {

using fault::kTrace;

constexpr std::chrono::seconds kEndBound{20};

std::string flowctlPath() { return proc::binDir() + "/flowctl"; }

std::string lastLine(std::string text) {
  while (!text.empty() && text.back() == '\n') text.pop_back();
  return text.substr(text.rfind('\n') + 1);
}

std::vector<std::string> linesOf(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) out.push_back(line);
  return out;
}

// The lines of `text` that contain `part`.
std::size_t linesWith(const std::string& text, const std::string& part) {
  std::size_t n = 0;
  for (const auto& line : linesOf(text)) n += line.find(part) != std::string::npos ? 1 : 0;
  return n;
}

// A certificate of the keystore's authority made without flowctl keys,
// which would refuse its name: common name `commonName` (any bytes) and the
// permissions `uri`, as `DIR/file.pem` (key then certificate, 0600).
bool signOwnCertificate(const std::string& dir, const std::string& file,
                        const std::string& commonName, const std::string& uri) {
  auto readPem = [](const std::string& path, auto reader) {
    FILE* f = std::fopen(path.c_str(), "r");
    if (f == nullptr) return decltype(reader(f))(nullptr);
    auto* out = reader(f);
    std::fclose(f);
    return out;
  };
  EVP_PKEY* caKey = readPem(dir + "/ca.key", [](FILE* f) {
    return PEM_read_PrivateKey(f, nullptr, nullptr, nullptr);
  });
  X509* ca = readPem(dir + "/ca.crt", [](FILE* f) { return PEM_read_X509(f, nullptr, nullptr, nullptr); });
  EVP_PKEY* key = EVP_EC_gen("P-256");
  X509* cert = X509_new();
  bool ok = caKey != nullptr && ca != nullptr && key != nullptr && cert != nullptr;
  if (ok) {
    X509_set_version(cert, 2);
    ASN1_INTEGER_set(X509_get_serialNumber(cert), 4242);
    X509_gmtime_adj(X509_getm_notBefore(cert), -60);
    X509_gmtime_adj(X509_getm_notAfter(cert), 24 * 3600);
    X509_set_pubkey(cert, key);
    X509_NAME_add_entry_by_txt(X509_get_subject_name(cert), "CN", MBSTRING_UTF8,
                               reinterpret_cast<const unsigned char*>(commonName.data()),
                               static_cast<int>(commonName.size()), -1, 0);
    X509_set_issuer_name(cert, X509_get_subject_name(ca));
    X509V3_CTX ctx;
    X509V3_set_ctx_nodb(&ctx);
    X509V3_set_ctx(&ctx, ca, cert, nullptr, nullptr, 0);
    for (const auto& [nid, value] : std::vector<std::pair<int, std::string>>{
             {NID_basic_constraints, "critical,CA:FALSE"},
             {NID_ext_key_usage, "serverAuth,clientAuth"},
             {NID_subject_alt_name, "URI:" + uri}}) {
      X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value.c_str());
      ok = ok && ext != nullptr && X509_add_ext(cert, ext, -1) == 1;
      if (ext != nullptr) X509_EXTENSION_free(ext);
    }
    ok = ok && X509_sign(cert, caKey, EVP_sha256()) != 0;
  }
  if (ok) {
    const std::string path = dir + "/" + file + ".pem";
    FILE* f = std::fopen(path.c_str(), "w");
    ok = f != nullptr && chmod(path.c_str(), 0600) == 0 &&
         PEM_write_PrivateKey(f, key, nullptr, nullptr, 0, nullptr, nullptr) == 1 &&
         PEM_write_X509(f, cert) == 1;
    if (f != nullptr) std::fclose(f);
  }
  X509_free(cert);
  EVP_PKEY_free(key);
  X509_free(ca);
  EVP_PKEY_free(caKey);
  return ok;
}

class SecureSystemTest : public ::testing::Test {
 protected:
  // The keystore: a naming service, a component, an operator with every
  // permission, a reader with data alone, and a wirer with data and
  // connect but no right to serve.
  void SetUp() override {
    ASSERT_EQ(keys({"init", ks()}).code, 0);
    for (const auto& [name, allow] : std::vector<std::pair<std::string, std::string>>{
             {"naming", "serve"},
             {"comp", "data,connect,serve"},
             {"admin", "all"},
             {"reader", "data"},
             {"wirer", "data,connect"}})
      ASSERT_EQ(keys({"issue", ks(), name, "--allow", allow}).code, 0) << name;
  }

  std::string ks() const { return m_dir.file("ks"); }

  proc::RunResult keys(std::vector<std::string> args) {
    args.insert(args.begin(), {flowctlPath(), "keys"});
    return proc::run(args, m_dir);
  }

  // Debian's omniNames on TLS as scripts/run --security starts it, as
  // `identity`, on a free port of 127.0.0.1.
  proc::Process startNaming(const std::string& identity = "naming") {
    m_namingPort = proc::freePort();
    const std::string config = m_dir.file("naming-" + identity + ".cfg");
    std::ofstream(config) << "sslCAFile = " << ks() << "/ca.crt\n"
                          << "sslKeyFile = " << ks() << "/" << identity << ".pem\n"
                          << "sslKeyPassword = unused\n"
                          << "sslVerifyMode = peer,fail\n"
                          << "serverTransportRule = * ssl\n"
                          << "clientTransportRule = * ssl\n"
                          << "sslAcceptTimeOut = 2000\n";
    const std::string log = m_dir.file("log-" + identity);
    mkdir(log.c_str(), 0700);
    proc::Process p({"/usr/bin/env", "OMNIORB_CONFIG=" + config,
                     "LD_PRELOAD=/usr/lib/x86_64-linux-gnu/libomnisslTP4.so.2 " + proc::binDir() +
                         "/../lib/libtavrin_naming_guard.so",
                     "/usr/bin/omniNames", "-start", std::to_string(m_namingPort), "-logdir", log,
                     "-ORBendPoint", "giop:ssl:" + naming()},
                    m_dir.file("naming.out"), m_dir.file("naming.err"));
    proc::waitUntil([&] { return proc::portAnswers(m_namingPort); });
    return p;
  }
  std::string naming() const { return "127.0.0.1:" + std::to_string(m_namingPort); }

  proc::RunResult tool(const std::string& identity, std::vector<std::string> args) {
    args.insert(args.begin(), {flowctlPath(), "--naming", naming(), "--security", ks(),
                               "--identity", identity});
    return proc::run(args, m_dir, std::chrono::seconds(30));
  }

  // naming_peer's steps as `identity`: "STEP RESULT" per line.
  proc::RunResult peer(const std::string& identity, std::vector<std::string> steps) {
    steps.insert(steps.begin(), {proc::binDir() + "/naming_peer", naming(), ks(), identity});
    return proc::run(steps, m_dir, std::chrono::seconds(30));
  }

  proc::Process component(const std::string& tag, const std::string& identity,
                          std::vector<std::string> extra = {}) {
    std::vector<std::string> argv{proc::binDir() + "/TavrinComp", "--security", ks(),
                                  "--identity", identity};
    argv.insert(argv.end(), extra.begin(), extra.end());
    return proc::Process(argv, m_dir.file(tag + ".out"), m_dir.file(tag + ".err"));
  }

  // A component without naming, reached through its IOR file.
  proc::Process componentByIor(const std::string& tag, const std::string& identity,
                               std::string& ior, std::vector<std::string> extra = {}) {
    const std::string file = m_dir.file(tag + ".ior");
    extra.insert(extra.begin(), {"--no-naming", "--ior-file", file});
    proc::Process p = component(tag, identity, extra);
    proc::waitUntil([&] { return !proc::readFile(file).empty(); });
    ior = lastLine(proc::readFile(file));
    return p;
  }

  proc::TempDir m_dir;
  int m_namingPort = 0;
};

// Every operation of the naming interfaces, as a data-only identity and as
// one with connect: reading is open to both, changing the tree (a
// context's destroy included) needs connect, a binding iterator's destroy
// only ends a listing, and an operation the guard does not know is refused
// to both.
TEST_F(SecureSystemTest, OnlyConnectChangesTheTreeOfNamesAndUnknownCallsAreRefused) {
  proc::Process omniNames = startNaming();
  ASSERT_TRUE(proc::portAnswers(m_namingPort)) << omniNames.err();
  const proc::RunResult setup = peer("admin", {"bind_new_context:sub.ctx", "bind:x.obj"});
  ASSERT_EQ(setup.out, "bind_new_context ok\nbind ok\n") << setup.err;

  struct Case {
    std::string step;
    bool opensToData;     // a data-only identity may
    bool opensToConnect;  // an identity with connect may
  };
  const std::vector<Case> cases{
      {"resolve:x.obj", true, true},
      {"list", true, true},
      {"iterator", true, true},
      {"to_name:a/b.c", true, true},
      {"resolve_str:x.obj", true, true},
      {"bind:y.obj", false, true},
      {"rebind:x.obj", false, true},
      {"bind_context:c2.ctx", false, true},
      {"rebind_context:c2.ctx", false, true},
      {"new_context", false, true},
      {"bind_new_context:c3.ctx", false, true},
      {"unbind:y.obj", false, true},
      {"destroy", false, true},          // the root context
      {"destroy:sub.ctx", false, true},  // an empty sub-context
      {"unknown", false, false},
  };
  std::size_t refusals = 0;
  for (const std::string identity : {"reader", "wirer"}) {
    for (const Case& c : cases) {
      // The root is destroyed by nobody, whoever may: its refusal is what
      // this test is after, and an identity that may is checked on the
      // sub-context alone.
      if (identity == "wirer" && c.step == "destroy") continue;
      const bool allowed = identity == "reader" ? c.opensToData : c.opensToConnect;
      const proc::RunResult r = peer(identity, {c.step});
      ASSERT_EQ(r.code, 0) << r.err;
      const std::string result = r.out.substr(r.out.find(' ') + 1);
      if (allowed) {
        EXPECT_EQ(result, "ok\n") << identity << " " << c.step;
      } else {
        EXPECT_EQ(result, "NO_PERMISSION\n") << identity << " " << c.step;
        ++refusals;
      }
      if (identity == "reader") {
        // Nothing a data-only identity did took the names away.
        const proc::RunResult list = tool("reader", {"list"});
        ASSERT_EQ(list.code, 0) << c.step << ": " << list.err;
        EXPECT_NE(list.out.find("x.obj"), std::string::npos) << c.step << ": " << list.out;
      }
    }
    // The sub-context lives through the reader's destroy, not the wirer's.
    const proc::RunResult sub = peer("reader", {"list:sub.ctx"});
    EXPECT_EQ(sub.out, identity == "reader" ? "list ok\n" : "list OBJECT_NOT_EXIST\n") << sub.err;
  }
  EXPECT_EQ(linesWith(omniNames.err(), "omniNames: refused '"), refusals) << omniNames.err();
  EXPECT_EQ(linesWith(omniNames.err(), "omniNames: refused 'destroy' from identity 'reader': "
                                       "it needs the connect permission"),
            2u)
      << omniNames.err();

  // A component with connect still registers, and is found by name.
  proc::Process comp = component("comp", "comp", {"--naming", naming()});
  EXPECT_TRUE(proc::waitUntil([&] { return tool("reader", {"show", "Tavrin0.rtc"}).code == 0; }))
      << comp.err();
  comp.signal(SIGTERM);
  EXPECT_EQ(comp.exitCode(kEndBound), std::optional<int>(0)) << comp.err();
  EXPECT_EQ(comp.err(), "");
}

}  // namespace
