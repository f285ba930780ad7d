// A system under --security attacked from outside, with real processes: the
// naming service's guard (which calls change the tree of names, and what it
// prints about a caller), who may serve, whether an object key can be
// guessed from another, a name taken over, an "SHM" connection, and one TLS policy for the
// naming service and the components.

#include <sys/stat.h>

#include <cstdint>
#include <memory>
#include <thread>

#include <nlohmann/json.hpp>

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

// A certificate's name is the holder's text when it was not issued by
// flowctl keys: a newline in it must not split a report, neither the
// naming service's nor a component's.
TEST_F(SecureSystemTest, ACertificatesNameIsEscapedInEveryRefusal) {
  const std::string name = "evil\nomniNames: refused 'nothing' from identity 'admin'";
  ASSERT_TRUE(signOwnCertificate(ks(), "evil", name, "urn:tavrin:allow:data"));
  const std::string shown = "identity 'evil\\x0aomniNames: refused 'nothing' from identity 'admin''";

  proc::Process omniNames = startNaming();
  const proc::RunResult bind = peer("evil", {"bind:y.obj"});
  EXPECT_EQ(bind.out, "bind NO_PERMISSION\n") << bind.err;
  std::string ior;
  proc::Process comp = componentByIor("comp", "comp", ior);
  ASSERT_FALSE(ior.empty()) << comp.err();
  const proc::RunResult exit =
      proc::run({flowctlPath(), "--security", ks(), "--identity", "evil", "exit", ior}, m_dir);
  EXPECT_EQ(exit.code, 1) << exit.err;
  ASSERT_TRUE(comp.running());

  struct Report {
    std::string what;
    std::string err;
    std::string line;
  };
  for (const Report& r : {Report{"omniNames", omniNames.err(), "omniNames: refused 'bind' from " + shown},
                          Report{"TavrinComp", comp.err(),
                                 "TavrinComp: error: refused 'exit' from " + shown}}) {
    EXPECT_EQ(linesWith(r.err, r.line), 1u) << r.what << ":\n" << r.err;
    EXPECT_EQ(linesWith(r.err, "refused 'nothing'"), 1u) << r.what << ":\n" << r.err;
    for (const auto& line : linesOf(r.err))
      EXPECT_NE(line.rfind("omniNames: refused 'nothing'", 0), 0u) << r.what << ": " << line;
  }
}

// The naming service and a component take the same TLS: 1.2 with the
// forward-secret AEAD suites; 1.3, 1.1 and CBC suites are refused by both.
TEST_F(SecureSystemTest, TheNamingServiceAndAComponentHoldToOneTlsPolicy) {
  if (access("/usr/bin/openssl", X_OK) != 0) GTEST_SKIP() << "needs the openssl tool";
  proc::Process omniNames = startNaming();
  const int componentPort = proc::freePort();
  std::string ior;
  proc::Process comp = componentByIor(
      "comp", "comp", ior, {"--endpoint", "giop:ssl:127.0.0.1:" + std::to_string(componentPort)});
  ASSERT_FALSE(ior.empty()) << comp.err();

  struct Case {
    std::vector<std::string> options;
    bool accepted;
  };
  const std::vector<Case> cases{
      {{"-tls1_2"}, true},
      {{"-tls1_2", "-cipher", "ECDHE-ECDSA-CHACHA20-POLY1305"}, true},
      {{"-tls1_3"}, false},
      {{"-tls1_1", "-cipher", "DEFAULT@SECLEVEL=0"}, false},
      {{"-tls1_2", "-cipher", "ECDHE-ECDSA-AES128-SHA256"}, false},
      {{"-tls1_2", "-cipher", "ECDHE-ECDSA-AES256-SHA"}, false},
  };
  for (const auto& [what, port] : std::vector<std::pair<std::string, int>>{
           {"naming service", m_namingPort}, {"component", componentPort}}) {
    for (const Case& c : cases) {
      std::vector<std::string> argv{"/usr/bin/openssl", "s_client", "-connect",
                                    "127.0.0.1:" + std::to_string(port), "-CAfile",
                                    ks() + "/ca.crt", "-cert", ks() + "/admin.crt", "-key",
                                    ks() + "/admin.pem"};
      argv.insert(argv.end(), c.options.begin(), c.options.end());
      const proc::RunResult r = proc::run(argv, m_dir);
      std::string shown = what;
      for (const auto& o : c.options) shown += " " + o;
      const bool accepted = r.out.find("New, TLSv1.2, Cipher is ECDHE-") != std::string::npos;
      EXPECT_EQ(accepted, c.accepted) << shown << "\n" << r.out << r.err;
      if (!c.accepted) {
        EXPECT_NE(r.out.find("Cipher is (NONE)"), std::string::npos) << shown << "\n" << r.out;
      }
    }
  }
  EXPECT_TRUE(comp.running()) << comp.err();
}

// A server is trusted only with the serve permission in its certificate:
// an identity of the keystore without it that runs the naming service or a
// component is refused by every client, and the client says why.
TEST_F(SecureSystemTest, ClientsRefuseAServerWhoseCertificateMayNotServe) {
  struct Server {
    std::string identity;
    bool trusted;
  };
  for (const Server& s : {Server{"naming", true}, Server{"wirer", false}}) {
    SCOPED_TRACE("naming service as " + s.identity);
    proc::Process omniNames = startNaming(s.identity);
    const proc::RunResult list = tool("admin", {"list"});
    EXPECT_EQ(list.code, s.trusted ? 0 : 1) << list.err;
    // A component that registers there, a client of it too.
    proc::Process comp = component("comp-" + s.identity, "comp", {"--naming", naming()});
    if (s.trusted) {
      EXPECT_TRUE(proc::waitUntil([&] { return tool("admin", {"show", "Tavrin0.rtc"}).code == 0; }))
          << comp.err();
      EXPECT_EQ(comp.err(), "");
    } else {
      EXPECT_NE(list.err.find("identity 'wirer' lacks the serve permission"), std::string::npos)
          << list.err;
      EXPECT_TRUE(proc::waitUntil([&] {
        return comp.err().find("identity 'wirer' lacks the serve permission") != std::string::npos;
      })) << comp.err();
      EXPECT_EQ(fault::countPrefixed(comp.err(), "TavrinComp: warning: "), 1u) << comp.err();
    }
    EXPECT_TRUE(comp.running()) << comp.err();
  }
  for (const Server& s : {Server{"comp", true}, Server{"wirer", false}, Server{"reader", false}}) {
    SCOPED_TRACE("component as " + s.identity);
    std::string ior;
    proc::Process comp = componentByIor("c-" + s.identity, s.identity, ior);
    ASSERT_FALSE(ior.empty()) << comp.err();
    const proc::RunResult show =
        proc::run({flowctlPath(), "--security", ks(), "--identity", "admin", "show", ior}, m_dir);
    EXPECT_EQ(show.code, s.trusted ? 0 : 1) << show.err;
    if (!s.trusted) {
      EXPECT_EQ(fault::countPrefixed(show.err, "flowctl: "), 1u) << show.err;
      EXPECT_NE(show.err.find("may not serve here: its certificate lacks the serve permission"),
                std::string::npos)
          << show.err;
    }
  }
}

// `ior` (the reference `ref`) with the last four bytes of its object key
// read as one number and moved by `delta`: what counting from a known
// reference gives.
std::string forgedReference(CORBA::Object_ptr ref, const std::string& ior, int delta) {
  omniIOR* parsed = ref->_PR_getobj()->_getIOR();
  std::string key;
  const IOP::TaggedProfileList& profiles = parsed->iopProfiles();
  for (CORBA::ULong i = 0; i < profiles.length() && key.empty(); ++i) {
    if (profiles[i].tag != IOP::TAG_INTERNET_IOP) continue;
    IIOP::ProfileBody body;
    IIOP::unmarshalProfile(profiles[i], body);
    key.assign(reinterpret_cast<const char*>(body.object_key.get_buffer()),
               body.object_key.length());
  }
  parsed->release();
  auto hex = [](const std::string& bytes) {
    static const char digits[] = "0123456789abcdef";
    std::string out;
    for (unsigned char c : bytes) {
      out += digits[c >> 4];
      out += digits[c & 0xf];
    }
    return out;
  };
  // The last four bytes as one big-endian number.
  std::string moved = key;
  if (moved.size() < 4) return {};
  std::uint32_t tail = 0;
  for (std::size_t i = moved.size() - 4; i < moved.size(); ++i)
    tail = (tail << 8) | static_cast<unsigned char>(moved[i]);
  tail += static_cast<std::uint32_t>(delta);
  for (std::size_t i = moved.size(); i-- > moved.size() - 4; tail >>= 8)
    moved[i] = static_cast<char>(tail & 0xff);
  std::string out = ior;
  const std::size_t at = out.find(hex(key));
  if (key.empty() || at == std::string::npos) return {};
  return out.replace(at, 2 * key.size(), hex(moved));
}

// `ior` announcing the in-port interface, whatever it was: a client then
// puts to it without asking the object what it is, as a hostile one would.
// The profiles follow the type id at a four-byte boundary and are copied
// as they are.
std::string asInPort(const std::string& ior) {
  std::string bytes;
  for (std::size_t i = 4; i + 1 < ior.size(); i += 2)
    bytes += static_cast<char>(std::stoi(ior.substr(i, 2), nullptr, 16));
  auto le32 = [&](std::size_t at) {
    std::uint32_t v = 0;
    for (int k = 3; k >= 0; --k) v = (v << 8) | static_cast<unsigned char>(bytes[at + k]);
    return v;
  };
  if (bytes.size() < 8 || bytes[0] != 1) return {};  // little-endian, as omniORB writes here
  const std::size_t profiles = (8 + le32(4) + 3) & ~std::size_t{3};
  const std::string type = std::string("IDL:RTC/InPortAny:1.0") + '\0';
  std::string out = bytes.substr(0, 4);
  for (int k = 0; k < 4; ++k) out += static_cast<char>((type.size() >> (8 * k)) & 0xff);
  out += type;
  while (out.size() % 4 != 0) out += '\0';
  out += bytes.substr(profiles);
  static const char digits[] = "0123456789abcdef";
  std::string text = "IOR:";
  for (unsigned char c : out) {
    text += digits[c >> 4];
    text += digits[c & 0xf];
  }
  return text;
}

// With --security a port's in-port interface is reached only through the
// reference a connection handed out: references made by counting from
// another one of the same component name nothing.
TEST_F(SecureSystemTest, AReferenceMadeByCountingFromAnotherReachesNoPort) {
  std::string ior;
  proc::Process comp = componentByIor("comp", "comp", ior);
  ASSERT_FALSE(ior.empty()) << comp.err();
  // What a data-only identity can see: the component's own reference and
  // its ports' (their profiles are open to any certificate).
  const proc::RunResult shown = proc::run(
      {flowctlPath(), "--security", ks(), "--identity", "reader", "show", ior, "--ior",
       "--format", "json"},
      m_dir);
  ASSERT_EQ(shown.code, 0) << shown.err;
  std::vector<std::string> known{ior};
  const nlohmann::json tree = nlohmann::json::parse(shown.out);
  for (const auto& port : tree.at("ports")) known.push_back(port.at("ior").get<std::string>());
  ASSERT_EQ(known.size(), 3u) << shown.out;
  // The in-port's interface, as a connection made with connect gives it.
  const proc::RunResult bare = proc::run(
      {flowctlPath(), "--security", ks(), "--identity", "admin", "connect", ior + ":in", "--bare"},
      m_dir);
  ASSERT_EQ(bare.code, 0) << bare.err;
  const std::string inPort = lastLine(bare.out);
  const proc::RunResult fed = proc::run(
      {flowctlPath(), "--security", ks(), "--identity", "reader", "inject", inPort, "1"}, m_dir);
  ASSERT_EQ(fed.code, 0) << fed.err;

  std::size_t forged = 0;
  for (const std::string& from : known) {
    CORBA::Object_var ref = orbtest::orb()->string_to_object(from.c_str());
    for (int delta = -3; delta <= 12; ++delta) {
      if (delta == 0) continue;
      const std::string guess = asInPort(forgedReference(ref, from, delta));
      ASSERT_FALSE(guess.empty());
      ++forged;
      const proc::RunResult r = proc::run(
          {flowctlPath(), "--security", ks(), "--identity", "reader", "inject", guess, "2"},
          m_dir);
      EXPECT_NE(r.code, 0) << "key moved by " << delta << " from " << from.substr(0, 60);
    }
  }
  EXPECT_EQ(forged, known.size() * 15u);
  comp.signal(SIGTERM);
  EXPECT_EQ(comp.exitCode(kEndBound), std::optional<int>(0)) << comp.err();
  // The one sample given through the handed-out reference, nothing else.
  EXPECT_EQ(proc::countLines(comp.out(), kTrace), 1u) << comp.out();
}

// A name bound over a live component to another object: the component
// says so at once (one line, once), and list and show mark the name until
// it is the component's again.
TEST_F(SecureSystemTest, ANameTakenOverIsReportedByItsComponentAndMarkedByFlowctl) {
  proc::NamingServer plain(m_dir);
  ASSERT_TRUE(plain.start());
  auto run = [&](const std::string& tag, std::vector<std::string> extra) {
    std::vector<std::string> argv{proc::binDir() + "/TavrinComp", "--naming", plain.address(),
                                  "--naming-check", "100"};
    argv.insert(argv.end(), extra.begin(), extra.end());
    return proc::Process(argv, m_dir.file(tag + ".out"), m_dir.file(tag + ".err"));
  };
  auto flowctl = [&](std::vector<std::string> args) {
    args.insert(args.begin(), {flowctlPath(), "--naming", plain.address()});
    return proc::run(args, m_dir);
  };
  proc::Process owner = run("owner", {"--verbose"});
  ASSERT_TRUE(proc::waitUntil([&] { return flowctl({"show", "Tavrin0.rtc"}).code == 0; }))
      << owner.err();
  proc::Process decoy = run("decoy", {"--instance-name", "Decoy"});
  ASSERT_TRUE(proc::waitUntil([&] { return flowctl({"show", "Decoy.rtc"}).code == 0; }))
      << decoy.err();

  RTC::NamingService names(orbtest::orb(), plain.address());
  CORBA::Object_var decoyRef = names.resolve("Decoy.rtc");
  CORBA::Object_var rootRef = orbtest::orb()->string_to_object(
      ("corbaloc::" + plain.address() + "/NameService").c_str());
  CosNaming::NamingContext_var root = CosNaming::NamingContext::_narrow(rootRef);
  const std::string warning = "TavrinComp: warning: the name Tavrin0.rtc is bound to another live object";

  for (std::size_t takeover = 1; takeover <= 2; ++takeover) {
    SCOPED_TRACE("take-over " + std::to_string(takeover));
    root->rebind(RTC::NamingService::toName("Tavrin0.rtc"), decoyRef);
    ASSERT_TRUE(proc::waitUntil([&] { return linesWith(owner.err(), warning) == takeover; }))
        << owner.err();
    const proc::RunResult list = flowctl({"list"});
    ASSERT_EQ(list.code, 0) << list.err;
    EXPECT_NE(list.out.find("Tavrin0.rtc  [taken over: the object here registered as Decoy.rtc]\n"),
              std::string::npos)
        << list.out;
    EXPECT_NE(list.out.find("Decoy.rtc\n"), std::string::npos) << list.out;
    const auto entries = nlohmann::json::parse(flowctl({"list", "--format", "json"}).out);
    for (const auto& e : entries) {
      if (e["kind"] != "component") continue;
      EXPECT_EQ(e["foreign"], e["address"] == "Tavrin0.rtc") << e.dump();
    }
    const proc::RunResult show = flowctl({"show", "Tavrin0.rtc", "--format", "json"});
    ASSERT_EQ(show.code, 0) << show.err;
    EXPECT_EQ(nlohmann::json::parse(show.out).value("taken_over", ""),
              "the object bound at Tavrin0.rtc registered as Decoy.rtc")
        << show.out;
    EXPECT_EQ(nlohmann::json::parse(flowctl({"show", "Decoy.rtc", "--format", "json"}).out)
                  .count("taken_over"),
              0u);
    // Said once, not at every check: later checks find the name taken
    // still (which --verbose tells) and give no warning.
    const std::string still = "the name Tavrin0.rtc is still bound to another live object";
    const std::size_t before = linesWith(owner.err(), still);
    EXPECT_TRUE(proc::waitUntil([&] { return linesWith(owner.err(), still) >= before + 3; }))
        << owner.err();
    EXPECT_EQ(linesWith(owner.err(), warning), takeover) << owner.err();

    // Free again: the component takes its name back, and the mark goes.
    root->unbind(RTC::NamingService::toName("Tavrin0.rtc"));
    ASSERT_TRUE(proc::waitUntil([&] {
      const proc::RunResult again = flowctl({"list"});
      return again.code == 0 && again.out.find("Tavrin0.rtc\n") != std::string::npos;
    })) << owner.err();
  }
  EXPECT_EQ(fault::countPrefixed(owner.err(), "TavrinComp: warning: "), 2u) << owner.err();
  EXPECT_EQ(fault::countPrefixed(owner.err(), "TavrinComp: error: "), 0u) << owner.err();
  EXPECT_EQ(decoy.err(), "");

  // A name asked for that a live object holds already: said at once, with
  // the name taken instead.
  proc::Process second = run("second", {"--instance-name", "Decoy"});
  ASSERT_TRUE(proc::waitUntil([&] { return second.err().find('\n') != std::string::npos; }));
  EXPECT_EQ(linesOf(second.err()).size(), 1u) << second.err();
  EXPECT_EQ(second.err().rfind("TavrinComp: warning: the name Decoy.rtc is bound to another live "
                               "object; registered as Tavrin",
                               0),
            0u)
      << second.err();
}

}  // namespace

namespace {

// Under --security an "SHM" connection is made over the same guarded
// connect as every type: an identity without connect makes none; one with
// it gets shared memory between two components of this host, and the
// samples pass.
TEST_F(SecureSystemTest, AnSHMConnectionNeedsTheConnectPermission) {
  proc::Process omniNames = startNaming();
  proc::Process first = component("shm-0", "comp", {"--naming", naming()});
  ASSERT_TRUE(proc::waitUntil([&] { return tool("admin", {"show", "Tavrin0.rtc"}).code == 0; }))
      << first.err();
  proc::Process second = component("shm-1", "comp", {"--naming", naming()});
  ASSERT_TRUE(proc::waitUntil([&] { return tool("admin", {"show", "Tavrin1.rtc"}).code == 0; }))
      << second.err();
  const std::vector<std::string> connect{"connect", "Tavrin0.rtc:out", "Tavrin1.rtc:in"};
  const proc::RunResult refused = tool("reader", connect);
  EXPECT_EQ(refused.code, 1) << refused.err;
  EXPECT_NE(refused.err.find("NO_PERMISSION"), std::string::npos) << refused.err;
  const proc::RunResult made = tool("admin", connect);
  ASSERT_EQ(made.code, 0) << made.err;
  EXPECT_NE(made.err.find("interface type SHM"), std::string::npos) << made.err;
  ASSERT_EQ(tool("admin", {"inject", "Tavrin0.rtc:in", "5"}).code, 0);
  EXPECT_TRUE(proc::waitUntil([&] { return second.out().find(kTrace) != std::string::npos; }))
      << second.err();
  const proc::RunResult shown = tool("admin", {"show", "Tavrin0.rtc:out", "--format", "json"});
  EXPECT_NE(shown.out.find("\"dataport.interface_type\": \"SHM\""), std::string::npos) << shown.out;
}

}  // namespace
