#include "bench/corba/OrbSession.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <stdexcept>

#include "bench/harness/BenchClock.h"
#include "middleware/security/SecureTransport.h"

namespace bench {

namespace {

// The ORB's log as it was, less the TLS transport's notice that it stays
// off in a run without TLS.
void logWithoutTlsNotice(const char* line) {
  if (std::strstr(line, "SSL CA certificate location is not set") == nullptr) std::fputs(line, stderr);
}

}  // namespace

OrbSession::OrbSession(const std::vector<std::string>& extraArgs) {
  std::vector<std::string> args = {"bench", "-ORBendPoint", "giop:tcp:127.0.0.1:"};
  // The TLS rows: the keystore and identity come from the environment, so
  // that every harness program takes them without options of its own.
  const char* keystore = std::getenv("TAVRIN_BENCH_SECURITY");
  const char* identity = std::getenv("TAVRIN_BENCH_IDENTITY");
  const bool secure = keystore != nullptr && *keystore != '\0';
  if (secure) {
    RTC::SecureTransport::configure(keystore, identity != nullptr ? identity : "");
    args[2] = "giop:ssl:127.0.0.1:";
    for (const std::string& a : RTC::SecureTransport::orbArguments()) args.push_back(a);
  }
  args.insert(args.end(), extraArgs.begin(), extraArgs.end());
  if (!secure) omniORB::setLogFunction(logWithoutTlsNotice);
  std::vector<char*> argv;
  for (std::string& a : args) argv.push_back(a.data());
  int argc = static_cast<int>(argv.size());
  m_orb = CORBA::ORB_init(argc, argv.data());
  CORBA::Object_var root = m_orb->resolve_initial_references("RootPOA");
  m_poa = PortableServer::POA::_narrow(root);
  // A sink checks the relay's pushes as a secure component would.
  if (secure) RTC::SecureTransport::installAccessCheck();
  PortableServer::POAManager_var manager = m_poa->the_POAManager();
  manager->activate();
}

OrbSession::~OrbSession() {
  try {
    m_orb->destroy();
  } catch (...) {
    // Peers that vanished mid-shutdown are of no interest to a benchmark
    // that has already written its figures.
  }
}

namespace {

bool isObjectUrl(const std::string& s) {
  return s.rfind("IOR:", 0) == 0 || s.rfind("corbaloc:", 0) == 0 ||
         s.rfind("corbaname:", 0) == 0;
}

// The IOR in `path` without its line end; empty while the file is missing.
std::string readIorFile(const std::string& path) {
  std::ifstream in(path);
  std::string ior((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  while (!ior.empty() && (ior.back() == '\n' || ior.back() == '\r')) ior.pop_back();
  return ior;
}

}  // namespace

CORBA::Object_ptr OrbSession::resolveObject(const std::string& where, int timeoutMs) {
  const int64_t deadline = BenchClock::nowNs() + static_cast<int64_t>(timeoutMs) * 1000000;
  std::string last = "nothing there yet";
  while (BenchClock::nowNs() < deadline) {
    const std::string ref = isObjectUrl(where) ? where : readIorFile(where);
    if (isObjectUrl(ref)) {
      try {
        CORBA::Object_var object = m_orb->string_to_object(ref.c_str());
        if (!CORBA::is_nil(object) && !object->_non_existent()) return object._retn();
        last = "object does not answer";
      } catch (const CORBA::Exception& e) {
        last = e._name();  // not bound or not serving yet
      }
    }
    usleep(2000);
  }
  throw std::runtime_error("no usable object at " + where + " (" + last + ")");
}

void OrbSession::writeIorFile(CORBA::Object_ptr object, const std::string& path) {
  CORBA::String_var ior = m_orb->object_to_string(object);
  // Written aside and renamed, so a reader never sees half an IOR.
  const std::string tmp = path + ".tmp";
  {
    std::ofstream out(tmp);
    out << ior.in() << '\n';
    if (!out) throw std::runtime_error("cannot write " + tmp);
  }
  if (std::rename(tmp.c_str(), path.c_str()) != 0)
    throw std::runtime_error("cannot rename " + tmp + " to " + path);
}

}  // namespace bench
