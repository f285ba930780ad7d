// Sink of the CORBA relays. Serves one InPortAny; either writes its IOR for
// a bare relay to push to, or connects itself to the component's "out".
#include <iostream>

#include <CLI/CLI.hpp>

#include "bench/corba/OrbSession.h"
#include "bench/corba/RecordingInPort.h"
#include "bench/corba/TavrinPorts.h"
#include "bench/harness/SinkRecorder.h"
#include "bench/harness/StartGate.h"

int main(int argc, char** argv) {
  CLI::App app("CORBA benchmark sink");
  bench::SinkOptions options;
  options.addTo(app);
  std::string iorFile;
  std::string componentIor;
  std::string subscription = "Flush";
  app.add_option("--ior-file", iorFile, "write this sink's InPortAny IOR here");
  app.add_option("--component-ior", componentIor, "connect to this component's \"out\"");
  app.add_option("--subscription", subscription, "Flush or New")
      ->check(CLI::IsMember({"Flush", "New"}));
  CLI11_PARSE(app, argc, argv);
  if (iorFile.empty() == componentIor.empty()) {
    std::cerr << "bench_corba_sink: give exactly one of --ior-file and --component-ior\n";
    return 2;
  }

  try {
    // The recorder outlives the ORB, whose destruction waits for every
    // call still in the servant.
    bench::SinkRecorder recorder(options);
    bench::OrbSession session;
    auto* servant = new bench::RecordingInPort(recorder);
    PortableServer::ServantBase_var owner(servant);
    PortableServer::ObjectId_var id = session.poa()->activate_object(servant);
    CORBA::Object_var object = session.poa()->id_to_reference(id);
    RTC::InPortAny_var self = RTC::InPortAny::_narrow(object);

    if (!iorFile.empty()) {
      session.writeIorFile(self, iorFile);
    } else {
      CORBA::Object_var component = session.resolveObject(componentIor);
      bench::TavrinPorts ports(component);
      ports.connectOutToPeer(self, subscription);
    }
    bench::StartGate::announceReady();

    const bool complete = recorder.waitDone();
    nlohmann::json result = recorder.summary();
    result["complete"] = complete;
    result["malformed"] = servant->malformed();
    recorder.writeRaw();
    bench::StartGate::announceResult(result);
  } catch (const CORBA::Exception& e) {
    std::cerr << "bench_corba_sink: CORBA exception " << e._name() << "\n";
    return 1;
  } catch (const std::exception& e) {
    std::cerr << "bench_corba_sink: " << e.what() << "\n";
    return 1;
  }
  return 0;
}
