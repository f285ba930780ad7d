// The bare omniORB relay: the same three-process shape as the component,
// with plain servants of the same IDL and no runtime or ports.
#include <csignal>
#include <iostream>

#include <CLI/CLI.hpp>
#include <omniORB4/Naming.hh>

#include "bench/corba/BareRelayInPort.h"
#include "bench/corba/BareRelayOutPort.h"
#include "bench/corba/OrbSession.h"
#include "bench/harness/StartGate.h"

namespace {

// Binds the object directly in the root context under a one-component name, split at the last dot:
// "BareRelay0.rtc" gives id "BareRelay0" and kind "rtc", and "a.b.rtc" gives "a.b" and "rtc".
// Without a dot the whole string becomes the id and the kind is empty.
void bindName(CORBA::ORB_ptr orb, const std::string& name, CORBA::Object_ptr object) {
  CORBA::Object_var root = orb->resolve_initial_references("NameService");
  CosNaming::NamingContext_var context = CosNaming::NamingContext::_narrow(root);
  if (CORBA::is_nil(context)) throw std::runtime_error("NameService is not a naming context");
  const std::string::size_type dot = name.rfind('.');
  CosNaming::Name n;
  n.length(1);
  // string_dup copies the text because the substr temporary dies at the end of the statement; the
  // name component then owns the copy.
  n[0].id = CORBA::string_dup(name.substr(0, dot).c_str());
  n[0].kind = CORBA::string_dup(dot == std::string::npos ? "" : name.substr(dot + 1).c_str());
  // rebind replaces a binding left by an earlier run, where bind would throw AlreadyBound.
  context->rebind(n, object);
}

}  // namespace

int main(int argc, char** argv) {
  CLI::App app("bare omniORB relay");
  std::vector<std::string> sinkIors;
  std::string iorFile;
  std::string outIorFile;
  std::string naming;
  std::string name = "BareRelay0.rtc";
  app.add_option("--sink-ior", sinkIors, "IOR file of a sink's InPortAny (repeatable)");
  app.add_option("--ior-file", iorFile, "write the relay's InPortAny IOR here");
  app.add_option("--out-ior-file", outIorFile, "write the relay's OutPortAny IOR here");
  app.add_option("--naming", naming, "HOST:PORT of a naming service to bind the relay in");
  app.add_option("--name", name, "name to bind (id.kind)")->default_val(name);
  // -ORB options go to the ORB unchanged, so that the bare relay can run
  // with the component's ORB settings when the two are compared.
  app.allow_extras();
  CLI11_PARSE(app, argc, argv);
  std::vector<std::string> orbArgs;
  for (const std::string& extra : app.remaining()) {
    // An argument that does not start with -ORB passes only as the value right after one that
    // does. With "-ORBfoo a b", a is kept and b is rejected, because the last stored argument is
    // then a.
    if (extra.rfind("-ORB", 0) != 0 && (orbArgs.empty() || orbArgs.back().rfind("-ORB", 0) != 0)) {
      std::cerr << "bench_bare_relay: unknown argument " << extra << "\n";
      return 2;
    }
    orbArgs.push_back(extra);
  }

  // Taken by sigwait on the main thread; blocked before the ORB starts its
  // threads so that none of them takes it instead.
  sigset_t stopSignals;
  sigemptyset(&stopSignals);
  sigaddset(&stopSignals, SIGTERM);
  sigaddset(&stopSignals, SIGINT);
  pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);

  try {
    if (!naming.empty()) {
      // Has to be in orbArgs before the session is built, since bindName() later asks that ORB for
      // "NameService".
      orbArgs.push_back("-ORBInitRef");
      orbArgs.push_back("NameService=corbaloc::" + naming + "/NameService");
    }
    bench::OrbSession session(orbArgs);

    std::vector<RTC::InPortAny_var> sinks;
    for (const std::string& path : sinkIors) {
      CORBA::Object_var object = session.resolveObject(path);
      RTC::InPortAny_var sink = RTC::InPortAny::_narrow(object);
      if (CORBA::is_nil(sink)) throw std::runtime_error(path + " is not an InPortAny");
      // Copying a _var duplicates the reference, so the vector's entry stays valid after the local
      // sink releases its own.
      sinks.push_back(sink);
    }

    auto* in = new bench::BareRelayInPort(std::move(sinks));
    // Gives up the creation reference when the scope ends, also when a later step throws.
    PortableServer::ServantBase_var inOwner(in);
    auto* out = new bench::BareRelayOutPort(*in);
    PortableServer::ServantBase_var outOwner(out);
    PortableServer::ObjectId_var inId = session.poa()->activate_object(in);
    PortableServer::ObjectId_var outId = session.poa()->activate_object(out);
    CORBA::Object_var inRef = session.poa()->id_to_reference(inId);
    CORBA::Object_var outRef = session.poa()->id_to_reference(outId);
    if (!iorFile.empty()) session.writeIorFile(inRef, iorFile);
    if (!outIorFile.empty()) session.writeIorFile(outRef, outIorFile);
    if (!naming.empty()) bindName(session.orb(), name, inRef);
    // Comes after the IOR files and the name binding, so that a peer started on this signal finds
    // them in place.
    bench::StartGate::announceReady();

    int signal = 0;
    // A stop signal that arrived during setup is still pending because it is blocked, and sigwait
    // then returns at once.
    sigwait(&stopSignals, &signal);
  } catch (const CORBA::Exception& e) {
    std::cerr << "bench_bare_relay: CORBA exception " << e._name() << "\n";
    return 1;
  } catch (const std::exception& e) {
    std::cerr << "bench_bare_relay: " << e.what() << "\n";
    return 1;
  }
  return 0;
}
