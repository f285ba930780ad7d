// A peer whose replies leave when the caller says:
//
//   slow_reply_peer --ior-file PATH
//
// Serves one RTC::InPortAny and writes its IOR to PATH once it serves (the
// file appears whole). Every put() carries an RTC::TimedLong: `data` is the
// call's number and `tm` (sec, nsec) how long put() holds the call before
// it returns. Just before returning, put() prints "NUMBER NS" on standard
// output, NS being CLOCK_MONOTONIC in nanoseconds, so that the caller can
// tell when each reply was on its way at the earliest. Runs until SIGTERM
// or SIGINT.
//
// Exit status: 0 after a signal, 1 when it could not set itself up, 2 for
// a bad command line.

#include <signal.h>
#include <time.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>

#include <BasicDataType.hh>
#include <DataPort.hh>

namespace {

class SlowSink : public POA_RTC::InPortAny {
 public:
  void put(const CORBA::Any& value) override {
    const RTC::TimedLong* sample = nullptr;
    if (!(value >>= sample)) throw CORBA::BAD_PARAM();
    timespec hold{static_cast<time_t>(sample->tm.sec), static_cast<long>(sample->tm.nsec)};
    while (clock_nanosleep(CLOCK_MONOTONIC, 0, &hold, &hold) != 0) {
    }
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    std::printf("%ld %lld\n", static_cast<long>(sample->data),
                static_cast<long long>(now.tv_sec) * 1000000000LL + now.tv_nsec);
    std::fflush(stdout);
  }
};

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3 || std::strcmp(argv[1], "--ior-file") != 0) {
    std::fprintf(stderr, "usage: slow_reply_peer --ior-file PATH\n");
    return 2;
  }
  const std::string iorFile = argv[2];
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGTERM);
  sigaddset(&set, SIGINT);
  pthread_sigmask(SIG_BLOCK, &set, nullptr);
  try {
    const char* options[][2] = {{"endPoint", "giop:tcp:127.0.0.1:"}, {nullptr, nullptr}};
    int orbArgc = 0;
    CORBA::ORB_var orb = CORBA::ORB_init(orbArgc, nullptr, "omniORB4", options);
    CORBA::Object_var obj = orb->resolve_initial_references("RootPOA");
    PortableServer::POA_var poa = PortableServer::POA::_narrow(obj);
    PortableServer::POAManager_var manager = poa->the_POAManager();
    manager->activate();
    auto* servant = new SlowSink;
    PortableServer::ObjectId_var id = poa->activate_object(servant);
    CORBA::Object_var ref = poa->id_to_reference(id);
    CORBA::String_var text = orb->object_to_string(ref);
    const std::string tmp = iorFile + ".tmp";
    std::ofstream(tmp) << text.in() << '\n';
    std::rename(tmp.c_str(), iorFile.c_str());
    int sig = 0;
    sigwait(&set, &sig);
    // Calls still held would hold up the ORB's shut-down; nothing is left
    // to write.
    std::fflush(stdout);
    std::_Exit(0);
  } catch (const CORBA::Exception& e) {
    std::fprintf(stderr, "slow_reply_peer: cannot serve: %s\n", e._name());
    return 1;
  }
}
