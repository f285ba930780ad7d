// Sink of the CORBA relays. Serves one InPortAny (with --batch an
// InPortAnyBatch); either writes its IOR for a bare relay to push to, or
// connects itself to the component's "out" (with --batch over
// "CORBA_Any_Batch").
#include <iostream>

#include <CLI/CLI.hpp>

#include "bench/corba/OrbSession.h"
#include "bench/corba/RecordingBatchInPort.h"
#include "bench/corba/RecordingInPort.h"
#include "bench/corba/TavrinPorts.h"
#include "bench/harness/SinkRecorder.h"
#include "bench/harness/StartGate.h"

namespace {

// The one servant this sink serves, of either kind.
struct RecordingPort {
  explicit RecordingPort(bench::RecordingInPort* p) : servant(p), single(p) {}
  explicit RecordingPort(bench::RecordingBatchInPort* p) : servant(p), batch(p) {}
  // Exactly one of the two typed pointers is set, by whichever constructor ran, so a null single
  // means that batch is valid.
  uint64_t malformed() const { return single ? single->malformed() : batch->malformed(); }

  // Not owned here; main() hands this pointer to a ServantBase_var, which releases it.
  PortableServer::ServantBase* servant;
  bench::RecordingInPort* single = nullptr;
  bench::RecordingBatchInPort* batch = nullptr;
};

}  // namespace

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
  bool batch = false;
  app.add_flag("--batch", batch, "serve put_batch() too; connect with \"CORBA_Any_Batch\"");
  CLI11_PARSE(app, argc, argv);
  // Equal emptiness means both options or neither were given, and both cases are refused.
  if (iorFile.empty() == componentIor.empty()) {
    std::cerr << "bench_corba_sink: give exactly one of --ior-file and --component-ior\n";
    return 2;
  }
  // The batch connection below is made without a subscription argument, so "New" could not be
  // passed on. The default "Flush" goes through.
  if (batch && subscription != "Flush") {
    std::cerr << "bench_corba_sink: --batch takes subscription Flush only\n";
    return 2;
  }

  try {
    // The recorder outlives the ORB, whose destruction waits for every
    // call still in the servant.
    bench::SinkRecorder recorder(options);
    bench::OrbSession session;
    // Only the chosen servant is created. RecordingPort keeps it both as the base pointer needed
    // for activation and as its own type, for the counters read at the end.
    RecordingPort port = batch ? RecordingPort(new bench::RecordingBatchInPort(recorder))
                               : RecordingPort(new bench::RecordingInPort(recorder));
    // Adopts the reference that new created, so the servant is released even if activation or
    // connecting throws.
    PortableServer::ServantBase_var owner(port.servant);
    PortableServer::ObjectId_var id = session.poa()->activate_object(port.servant);
    CORBA::Object_var object = session.poa()->id_to_reference(id);

    if (!iorFile.empty()) {
      session.writeIorFile(object, iorFile);
    } else {
      CORBA::Object_var component = session.resolveObject(componentIor);
      bench::TavrinPorts ports(component);
      if (batch) {
        // The reference made from the object id is untyped, and the connect call needs the batch
        // interface, hence the narrow on this sink's own object.
        RTC::InPortAnyBatch_var self = RTC::InPortAnyBatch::_narrow(object);
        ports.connectOutToBatchPeer(self);
      } else {
        RTC::InPortAny_var self = RTC::InPortAny::_narrow(object);
        ports.connectOutToPeer(self, subscription);
      }
    }
    // Announced once the IOR file is written or the connection is made, so that a source started
    // on this signal has a sink to reach.
    bench::StartGate::announceReady();

    // Blocks until the recorder reports the end of the run. An incomplete run is not an error
    // here: it shows as "complete": false in the result, and the exit status is still 0.
    const bool complete = recorder.waitDone();
    nlohmann::json result = recorder.summary();
    result["complete"] = complete;
    result["malformed"] = port.malformed();
    // Present only with --batch, so readers of the result must not expect the key in single-sample
    // runs.
    if (port.batch) result["batches"] = port.batch->batches();
    // Written before the result is announced, so the raw data is already out when the result
    // appears.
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
