// A bare peer of the transport tests, in a process of its own.
//
//   port_peer --serve IORFILE [--hang-ms MS]
//       Serves an RTC::InPortAny that prints "got SEC NSEC DATA" on standard
//       output for every TimedLong it is given (after sleeping MS ms inside
//       put when --hang-ms is given), and an RTC::OutPortAny whose n-th get
//       (from 1) answers {sec=n, nsec=~n, data=n}. Writes the two IORs, one a
//       line, in-port first, to IORFILE once both are served. Runs until
//       killed.
//   port_peer --send-bad IOR
//       Calls put on the RTC::InPortAny IOR with a string Any, an empty Any
//       and an RTC::Time Any, then with the TimedLong {11, 22, 33}. Exits 0
//       when all four calls returned normally.
//   port_peer --flood IOR THREADS
//       THREADS threads call put on the RTC::InPortAny IOR with TimedLong
//       samples, each until its first exception. Prints "sent N" with the
//       number of calls that returned normally and one "stopped NAME" per
//       thread, and exits 0 when every thread has stopped within 30 s.
//
// Bad arguments: a one-line message on standard error and exit status 2.

#include <BasicDataType.hh>
#include <DataPort.hh>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

RTC::TimedLong counterSample(CORBA::ULong n) {
  RTC::TimedLong v;
  v.tm.sec = n;
  v.tm.nsec = ~n;
  v.data = static_cast<CORBA::Long>(n);
  return v;
}

class PrintingInPort : public virtual POA_RTC::InPortAny {
 public:
  explicit PrintingInPort(long hangMs) : m_hangMs(hangMs) {}

  void put(const CORBA::Any& data) override {
    if (m_hangMs > 0) std::this_thread::sleep_for(std::chrono::milliseconds(m_hangMs));
    const RTC::TimedLong* sample = nullptr;
    if (!(data >>= sample)) return;
    std::lock_guard<std::mutex> lock(m_mutex);
    std::printf("got %lu %lu %ld\n", static_cast<unsigned long>(sample->tm.sec),
                static_cast<unsigned long>(sample->tm.nsec), static_cast<long>(sample->data));
    std::fflush(stdout);
  }

 private:
  const long m_hangMs;
  std::mutex m_mutex;  // keeps the lines of concurrent calls whole
};

class CountingOutPort : public virtual POA_RTC::OutPortAny {
 public:
  CORBA::Any* get() override {
    CORBA::Any_var result = new CORBA::Any;
    result.inout() <<= counterSample(++m_calls);
    return result._retn();
  }

 private:
  std::atomic<CORBA::ULong> m_calls{0};
};

CORBA::ORB_ptr initOrb(const char* callTimeoutMs) {
  const char* options[][2] = {{"endPoint", "giop:tcp:127.0.0.1:"},
                              {"clientCallTimeOutPeriod", callTimeoutMs},
                              {nullptr, nullptr}};
  int argc = 0;
  return CORBA::ORB_init(argc, nullptr, "omniORB4", options);
}

int usage(const std::string& problem) {
  std::cerr << "port_peer: " << problem
            << " (use --serve IORFILE [--hang-ms MS], --send-bad IOR or --flood IOR THREADS)"
            << std::endl;
  return 2;
}

int serve(CORBA::ORB_ptr orb, const std::string& iorFile, long hangMs) {
  CORBA::Object_var root = orb->resolve_initial_references("RootPOA");
  PortableServer::POA_var poa = PortableServer::POA::_narrow(root.in());
  PortableServer::POAManager_var manager = poa->the_POAManager();
  manager->activate();

  PrintingInPort* inPort = new PrintingInPort(hangMs);
  CountingOutPort* outPort = new CountingOutPort;
  RTC::InPortAny_var inRef = inPort->_this();
  RTC::OutPortAny_var outRef = outPort->_this();
  inPort->_remove_ref();
  outPort->_remove_ref();

  CORBA::String_var inIor = orb->object_to_string(inRef.in());
  CORBA::String_var outIor = orb->object_to_string(outRef.in());
  // Written aside and renamed, so that a reader never sees half a file.
  const std::string partial = iorFile + ".partial";
  {
    std::ofstream out(partial);
    out << inIor.in() << "\n" << outIor.in() << "\n";
    if (!out) {
      std::cerr << "port_peer: cannot write " << partial << std::endl;
      return 1;
    }
  }
  if (std::rename(partial.c_str(), iorFile.c_str()) != 0) {
    std::cerr << "port_peer: cannot rename " << partial << " to " << iorFile << std::endl;
    return 1;
  }
  orb->run();
  return 0;
}

RTC::InPortAny_ptr inPortAt(CORBA::ORB_ptr orb, const std::string& ior) {
  CORBA::Object_var obj = orb->string_to_object(ior.c_str());
  return RTC::InPortAny::_narrow(obj.in());
}

int sendBad(CORBA::ORB_ptr orb, const std::string& ior) {
  RTC::InPortAny_var port = inPortAt(orb, ior);
  if (CORBA::is_nil(port.in())) {
    std::cerr << "port_peer: " << ior << " is no RTC::InPortAny" << std::endl;
    return 1;
  }
  CORBA::Any text;
  text <<= "11 22 33";
  CORBA::Any empty;
  CORBA::Any time;
  RTC::Time t;
  t.sec = 11;
  t.nsec = 22;
  time <<= t;
  CORBA::Any good;
  good <<= RTC::TimedLong{{11, 22}, 33};
  const std::pair<const char*, CORBA::Any*> calls[] = {
      {"string", &text}, {"empty", &empty}, {"RTC::Time", &time}, {"TimedLong", &good}};
  for (const auto& call : calls) {
    try {
      port->put(*call.second);
    } catch (const CORBA::Exception& e) {
      std::cerr << "port_peer: put of " << call.first << " raised " << e._name() << std::endl;
      return 1;
    }
  }
  std::printf("sent 11 22 33\n");
  return 0;
}

int flood(CORBA::ORB_ptr orb, const std::string& ior, int threads) {
  RTC::InPortAny_var port = inPortAt(orb, ior);
  if (CORBA::is_nil(port.in())) {
    std::cerr << "port_peer: " << ior << " is no RTC::InPortAny" << std::endl;
    return 1;
  }
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  std::atomic<long> sent{0};
  std::vector<std::string> stops(static_cast<std::size_t>(threads));
  std::vector<std::thread> workers;
  for (int i = 0; i < threads; ++i) {
    workers.emplace_back([&, i] {
      for (CORBA::ULong n = 1; std::chrono::steady_clock::now() < deadline; ++n) {
        CORBA::Any data;
        data <<= counterSample(n);
        try {
          port->put(data);
          ++sent;
        } catch (const CORBA::Exception& e) {
          stops[static_cast<std::size_t>(i)] = e._name();
          return;
        }
      }
      stops[static_cast<std::size_t>(i)] = "deadline";
    });
  }
  for (std::thread& worker : workers) worker.join();
  std::printf("sent %ld\n", sent.load());
  bool allStopped = true;
  for (const std::string& stop : stops) {
    std::printf("stopped %s\n", stop.c_str());
    allStopped = allStopped && stop != "deadline";
  }
  return allStopped ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  const std::vector<std::string> args(argv + 1, argv + argc);
  try {
    if (args.size() >= 2 && args[0] == "--serve") {
      long hangMs = 0;
      if (args.size() == 4 && args[2] == "--hang-ms") {
        hangMs = std::strtol(args[3].c_str(), nullptr, 10);
        if (hangMs <= 0) return usage("--hang-ms needs a positive number of milliseconds");
      } else if (args.size() != 2) {
        return usage("unexpected arguments after --serve IORFILE");
      }
      CORBA::ORB_var orb = initOrb("2000");
      return serve(orb.in(), args[1], hangMs);
    }
    if (args.size() == 2 && args[0] == "--send-bad") {
      CORBA::ORB_var orb = initOrb("2000");
      const int status = sendBad(orb.in(), args[1]);
      orb->destroy();
      return status;
    }
    if (args.size() == 3 && args[0] == "--flood") {
      const int threads = std::atoi(args[2].c_str());
      if (threads <= 0) return usage("--flood needs a positive number of threads");
      // Long enough that no call times out while its sample is being
      // written: a call that returns normally must mean a stored sample.
      CORBA::ORB_var orb = initOrb("20000");
      const int status = flood(orb.in(), args[1], threads);
      orb->destroy();
      return status;
    }
  } catch (const CORBA::Exception& e) {
    std::cerr << "port_peer: CORBA exception " << e._name() << std::endl;
    return 1;
  }
  return usage(args.empty() ? "no mode given" : "unknown mode or arguments: " + args[0]);
}
