#ifndef TAVRIN_TESTS_FUZZ_FUZZORB_H
#define TAVRIN_TESTS_FUZZ_FUZZORB_H

// The one ORB of a fuzz target: loopback only, its root POA active, never
// destroyed (libFuzzer ends the process with exit()).

#include <omniORB4/CORBA.h>

namespace fuzz {

inline CORBA::ORB_ptr orb() {
  static CORBA::ORB_ptr instance = [] {
    const char* options[][2] = {{"endPoint", "giop:tcp:127.0.0.1:"},
                                {"clientCallTimeOutPeriod", "200"},
                                {"traceLevel", "0"},
                                {nullptr, nullptr}};
    int argc = 0;
    CORBA::ORB_ptr o = CORBA::ORB_init(argc, nullptr, "omniORB4", options);
    CORBA::Object_var root = o->resolve_initial_references("RootPOA");
    PortableServer::POA_var poa = PortableServer::POA::_narrow(root);
    PortableServer::POAManager_var manager = poa->the_POAManager();
    manager->activate();
    return o;
  }();
  return instance;
}

inline PortableServer::POA_ptr rootPoa() {
  static PortableServer::POA_ptr poa = [] {
    CORBA::Object_var root = orb()->resolve_initial_references("RootPOA");
    return PortableServer::POA::_narrow(root);
  }();
  return poa;
}

}  // namespace fuzz

#endif
