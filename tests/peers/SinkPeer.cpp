// A bare receiving peer for relay tests: serves one or more RTC::InPortAny
// objects that print every sample they get, one line each, and can be
// slowed down to play a peer that cannot keep up.
//
//   sink_peer --ior-file PATH [--objects K] [--delay-ms D]
//
// Writes one IOR per line to PATH once it serves, then prints
// "OBJECT SEC NSEC DATA" per received sample (flushed per line, so a
// killed sink loses nothing it has printed). Ends on SIGTERM or SIGINT.

#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include <BasicDataType.hh>
#include <DataPort.hh>

namespace {

class Sink : public POA_RTC::InPortAny {
 public:
  Sink(int index, int delayMs) : m_index(index), m_delayMs(delayMs) {}
  void put(const CORBA::Any& data) override {
    const RTC::TimedLong* sample = nullptr;
    if (!(data >>= sample)) {
      std::printf("%d bad\n", m_index);
    } else {
      std::printf("%d %u %u %d\n", m_index, static_cast<unsigned>(sample->tm.sec),
                  static_cast<unsigned>(sample->tm.nsec), static_cast<int>(sample->data));
    }
    std::fflush(stdout);
    if (m_delayMs > 0) std::this_thread::sleep_for(std::chrono::milliseconds(m_delayMs));
  }

 private:
  int m_index;
  int m_delayMs;
};

}  // namespace

int main(int argc, char** argv) {
  std::string iorFile;
  int objects = 1;
  int delayMs = 0;
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string opt = argv[i];
    if (opt == "--ior-file") iorFile = argv[i + 1];
    else if (opt == "--objects") objects = std::atoi(argv[i + 1]);
    else if (opt == "--delay-ms") delayMs = std::atoi(argv[i + 1]);
  }
  if (iorFile.empty() || objects < 1) {
    std::fprintf(stderr, "usage: sink_peer --ior-file PATH [--objects K] [--delay-ms D]\n");
    return 2;
  }
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGTERM);
  sigaddset(&set, SIGINT);
  pthread_sigmask(SIG_BLOCK, &set, nullptr);

  const char* options[][2] = {{"endPoint", "giop:tcp:127.0.0.1:"}, {nullptr, nullptr}};
  int orbArgc = 0;
  CORBA::ORB_var orb = CORBA::ORB_init(orbArgc, nullptr, "omniORB4", options);
  CORBA::Object_var obj = orb->resolve_initial_references("RootPOA");
  PortableServer::POA_var poa = PortableServer::POA::_narrow(obj);
  PortableServer::POAManager_var manager = poa->the_POAManager();
  manager->activate();

  std::vector<Sink*> sinks;
  std::string iors;
  for (int i = 0; i < objects; ++i) {
    sinks.push_back(new Sink(i, delayMs));
    PortableServer::ObjectId_var id = poa->activate_object(sinks.back());
    CORBA::Object_var ref = poa->id_to_reference(id);
    CORBA::String_var text = orb->object_to_string(ref);
    iors += text.in();
    iors += '\n';
  }
  {
    const std::string tmp = iorFile + ".tmp";
    std::ofstream(tmp) << iors;
    std::rename(tmp.c_str(), iorFile.c_str());
  }
  int sig = 0;
  sigwait(&set, &sig);
  orb->destroy();
  for (Sink* s : sinks) s->_remove_ref();
  return 0;
}
