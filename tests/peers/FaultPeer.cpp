// A bare peer for fault and load tests, one mode per run:
//
//   fault_peer sink --ior-file PATH [--objects K] [--endpoint EP]
//       Serves K RTC::InPortAny objects that take every sample and keep
//       nothing, writes one IOR per line to PATH once it serves (the file
//       appears whole), and runs until it is killed or gets SIGTERM.
//   fault_peer hang --ior-file PATH [--endpoint EP]
//       Serves one RTC::InPortAny whose put never returns: the call stays
//       inside the servant until the process ends.
//   fault_peer connect --naming HOST:PORT --from NAME --to NAME
//       Connects the "out" port of the component bound at the first name to
//       the "in" port of the one at the second, and prints the connection id.
//   fault_peer push --naming HOST:PORT --to NAME --count N [--first D]
//                   [--interval-ms I] [--call-timeout MS]
//       Puts N samples (data D, D+1, ...) into the "in" port of the component
//       bound at NAME, one every I ms, and prints one line per put:
//       "ok DATA MS" or "fail DATA EXCEPTION MS", MS being how long the put
//       took. A put that fails is not retried.
//
// Exit status: 0 when the mode ran (failed puts included), 1 when the peer
// could not set itself up, 2 for a bad command line.

#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include <BasicDataType.hh>
#include <DataPort.hh>
#include <RTC.hh>
#include <omniORB4/Naming.hh>

namespace {

class QuietSink : public POA_RTC::InPortAny {
 public:
  void put(const CORBA::Any&) override {}
};

// The put of a peer that has stopped answering: the call never ends.
class HangingSink : public POA_RTC::InPortAny {
 public:
  void put(const CORBA::Any&) override {
    for (;;) pause();
  }
};

struct Options {
  std::string mode;
  std::map<std::string, std::string> values;
  std::string get(const std::string& key, const std::string& fallback = "") const {
    auto it = values.find(key);
    return it == values.end() ? fallback : it->second;
  }
  long number(const std::string& key, long fallback) const {
    const std::string text = get(key);
    if (text.empty()) return fallback;
    char* end = nullptr;
    const long value = std::strtol(text.c_str(), &end, 10);
    if (*end != '\0') {
      std::fprintf(stderr, "fault_peer: %s: not a number: %s\n", key.c_str(), text.c_str());
      std::exit(2);
    }
    return value;
  }
};

CORBA::ORB_ptr startOrb(const std::string& endpoint, long callTimeoutMs) {
  const std::string timeout = std::to_string(callTimeoutMs);
  const char* options[][2] = {{"endPoint", endpoint.c_str()},
                              {"clientCallTimeOutPeriod", timeout.c_str()},
                              {"clientConnectTimeOutPeriod", timeout.c_str()},
                              {nullptr, nullptr}};
  int argc = 0;
  return CORBA::ORB_init(argc, nullptr, "omniORB4", options);
}

void writeWhole(const std::string& path, const std::string& text) {
  const std::string tmp = path + ".tmp";
  std::ofstream(tmp) << text;
  std::rename(tmp.c_str(), path.c_str());
}

int serve(const Options& opts, bool hang) {
  const std::string iorFile = opts.get("--ior-file");
  const long objects = hang ? 1 : opts.number("--objects", 1);
  if (iorFile.empty() || objects < 1) {
    std::fprintf(stderr, "fault_peer: %s needs --ior-file PATH and --objects >= 1\n",
                 opts.mode.c_str());
    return 2;
  }
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGTERM);
  sigaddset(&set, SIGINT);
  pthread_sigmask(SIG_BLOCK, &set, nullptr);

  CORBA::ORB_var orb = startOrb(opts.get("--endpoint", "giop:tcp:127.0.0.1:"), 1000);
  CORBA::Object_var obj = orb->resolve_initial_references("RootPOA");
  PortableServer::POA_var poa = PortableServer::POA::_narrow(obj);
  PortableServer::POAManager_var manager = poa->the_POAManager();
  manager->activate();

  std::vector<PortableServer::ServantBase*> servants;
  std::string iors;
  for (long i = 0; i < objects; ++i) {
    PortableServer::ServantBase* servant =
        hang ? static_cast<PortableServer::ServantBase*>(new HangingSink)
             : static_cast<PortableServer::ServantBase*>(new QuietSink);
    servants.push_back(servant);
    PortableServer::ObjectId_var id = poa->activate_object(servant);
    CORBA::Object_var ref = poa->id_to_reference(id);
    CORBA::String_var text = orb->object_to_string(ref);
    iors += text.in();
    iors += '\n';
  }
  writeWhole(iorFile, iors);
  int sig = 0;
  sigwait(&set, &sig);
  if (hang) std::_Exit(0);  // a hanging call would hold up the ORB's shut-down
  orb->destroy();
  for (auto* s : servants) s->_remove_ref();
  return 0;
}

RTC::RTObject_ptr findComponent(CORBA::ORB_ptr orb, const std::string& naming,
                                const std::string& name) {
  const std::string loc = "corbaloc::" + naming + "/NameService";
  CORBA::Object_var obj = orb->string_to_object(loc.c_str());
  CosNaming::NamingContext_var root = CosNaming::NamingContext::_narrow(obj);
  CosNaming::Name path;
  path.length(1);
  const auto dot = name.rfind('.');
  path[0].id = CORBA::string_dup(name.substr(0, dot).c_str());
  path[0].kind = CORBA::string_dup(dot == std::string::npos ? "" : name.substr(dot + 1).c_str());
  CORBA::Object_var bound = root->resolve(path);
  return RTC::RTObject::_narrow(bound);
}

RTC::PortService_ptr findPort(RTC::RTObject_ptr component, const char* name) {
  RTC::PortServiceList_var ports = component->get_ports();
  for (CORBA::ULong i = 0; i < ports->length(); ++i) {
    RTC::PortProfile_var profile = ports[i]->get_port_profile();
    if (std::string(profile->name) == name) return RTC::PortService::_duplicate(ports[i]);
  }
  return RTC::PortService::_nil();
}

void addString(RTC::ConnectorProfile& prof, const char* name, const char* value) {
  const CORBA::ULong n = prof.properties.length();
  prof.properties.length(n + 1);
  prof.properties[n].name = CORBA::string_dup(name);
  prof.properties[n].value <<= value;
}

int connectPorts(const Options& opts) {
  const std::string naming = opts.get("--naming");
  if (naming.empty() || opts.get("--from").empty() || opts.get("--to").empty()) {
    std::fprintf(stderr, "fault_peer: connect needs --naming, --from and --to\n");
    return 2;
  }
  CORBA::ORB_var orb = startOrb("giop:tcp:127.0.0.1:", opts.number("--call-timeout", 5000));
  try {
    RTC::RTObject_var from = findComponent(orb, naming, opts.get("--from"));
    RTC::RTObject_var to = findComponent(orb, naming, opts.get("--to"));
    RTC::PortService_var out = findPort(from, "out");
    RTC::PortService_var in = findPort(to, "in");
    RTC::ConnectorProfile prof;
    prof.name = CORBA::string_dup("link");
    prof.connector_id = CORBA::string_dup("");
    prof.ports.length(2);
    prof.ports[0] = RTC::PortService::_duplicate(out);
    prof.ports[1] = RTC::PortService::_duplicate(in);
    addString(prof, "dataport.interface_type", "CORBA_Any");
    addString(prof, "dataport.dataflow_type", "Push");
    addString(prof, "dataport.subscription_type", "Flush");
    if (out->connect(prof) != RTC::RTC_OK) {
      std::fprintf(stderr, "fault_peer: the connection was refused\n");
      orb->destroy();
      return 1;
    }
    std::printf("%s\n", static_cast<const char*>(prof.connector_id));
  } catch (const CORBA::Exception& e) {
    std::fprintf(stderr, "fault_peer: connect failed: %s\n", e._name());
    orb->destroy();
    return 1;
  }
  orb->destroy();
  return 0;
}

int push(const Options& opts) {
  const std::string naming = opts.get("--naming");
  const long count = opts.number("--count", -1);
  if (naming.empty() || opts.get("--to").empty() || count < 0) {
    std::fprintf(stderr, "fault_peer: push needs --naming, --to and --count\n");
    return 2;
  }
  const long first = opts.number("--first", 0);
  const long intervalMs = opts.number("--interval-ms", 0);
  CORBA::ORB_var orb = startOrb("giop:tcp:127.0.0.1:", opts.number("--call-timeout", 5000));
  RTC::InPortAny_var target;
  try {
    RTC::RTObject_var to = findComponent(orb, naming, opts.get("--to"));
    RTC::PortService_var in = findPort(to, "in");
    RTC::ConnectorProfile prof;
    prof.name = CORBA::string_dup("push");
    prof.connector_id = CORBA::string_dup("");
    prof.ports.length(1);
    prof.ports[0] = RTC::PortService::_duplicate(in);
    addString(prof, "dataport.interface_type", "CORBA_Any");
    addString(prof, "dataport.dataflow_type", "Push");
    if (in->connect(prof) != RTC::RTC_OK) throw CORBA::BAD_PARAM();
    for (CORBA::ULong i = 0; i < prof.properties.length(); ++i) {
      if (std::string(prof.properties[i].name) != "dataport.corba_any.inport_ref") continue;
      CORBA::Object_var obj;
      if (prof.properties[i].value >>= CORBA::Any::to_object(obj.out()))
        target = RTC::InPortAny::_narrow(obj);
    }
    if (CORBA::is_nil(target)) throw CORBA::BAD_PARAM();
  } catch (const CORBA::Exception& e) {
    std::fprintf(stderr, "fault_peer: cannot reach %s: %s\n", opts.get("--to").c_str(), e._name());
    orb->destroy();
    return 1;
  }
  for (long i = 0; i < count; ++i) {
    RTC::TimedLong sample;
    sample.tm.sec = static_cast<CORBA::ULong>(first + i);
    sample.tm.nsec = 0;
    sample.data = static_cast<CORBA::Long>(first + i);
    CORBA::Any any;
    any <<= sample;
    const auto start = std::chrono::steady_clock::now();
    const char* failure = nullptr;
    try {
      target->put(any);
    } catch (const CORBA::Exception& e) {
      failure = e._name();
    }
    const long ms = static_cast<long>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                          std::chrono::steady_clock::now() - start)
                                          .count());
    if (failure == nullptr) {
      std::printf("ok %ld %ld\n", first + i, ms);
    } else {
      std::printf("fail %ld %s %ld\n", first + i, failure, ms);
    }
    std::fflush(stdout);
    if (intervalMs > 0) std::this_thread::sleep_for(std::chrono::milliseconds(intervalMs));
  }
  orb->destroy();
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: fault_peer sink|hang|connect|push [--option value]...\n");
    return 2;
  }
  Options opts;
  opts.mode = argv[1];
  for (int i = 2; i < argc; i += 2) {
    if (i + 1 >= argc) {
      std::fprintf(stderr, "fault_peer: option %s needs a value\n", argv[i]);
      return 2;
    }
    opts.values[argv[i]] = argv[i + 1];
  }
  try {
    if (opts.mode == "sink") return serve(opts, false);
    if (opts.mode == "hang") return serve(opts, true);
    if (opts.mode == "connect") return connectPorts(opts);
    if (opts.mode == "push") return push(opts);
  } catch (const CORBA::Exception& e) {
    std::fprintf(stderr, "fault_peer: %s\n", e._name());
    return 1;
  }
  std::fprintf(stderr, "fault_peer: unknown mode %s\n", opts.mode.c_str());
  return 2;
}
