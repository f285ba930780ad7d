// Source of the CORBA relays: put()s TimedLong samples into a bare relay's
// InPortAny or into the component's "in", one synchronous call per sample.
#include <iostream>

#include <CLI/CLI.hpp>

#include <BasicDataType.hh>
#include <DataPort.hh>

#include "bench/corba/OrbSession.h"
#include "bench/corba/TavrinPorts.h"
#include "bench/harness/SourceLoop.h"
#include "bench/harness/StartGate.h"

int main(int argc, char** argv) {
  CLI::App app("CORBA benchmark source");
  bench::SourceOptions options;
  options.addTo(app);
  std::string targetIor;
  std::string componentIor;
  app.add_option("--target-ior", targetIor, "IOR file of an InPortAny to put() to");
  app.add_option("--component-ior", componentIor, "IOR file of the component to feed");
  CLI11_PARSE(app, argc, argv);
  if (targetIor.empty() == componentIor.empty()) {
    std::cerr << "bench_corba_source: give exactly one of --target-ior and --component-ior\n";
    return 2;
  }

  try {
    bench::OrbSession session;
    RTC::InPortAny_var target;
    if (!targetIor.empty()) {
      CORBA::Object_var object = session.resolveObject(targetIor);
      target = RTC::InPortAny::_narrow(object);
    } else {
      CORBA::Object_var object = session.resolveObject(componentIor);
      bench::TavrinPorts ports(object);
      target = ports.connectPushIntoIn();
    }
    if (CORBA::is_nil(target)) throw std::runtime_error("the target is not an InPortAny");

    bench::SourceLoop loop(options);
    nlohmann::json result = loop.run([&](const bench::WireSample& s) {
      RTC::TimedLong sample;
      sample.tm.sec = s.sec;
      sample.tm.nsec = s.nsec;
      sample.data = s.data;
      CORBA::Any any;
      any <<= sample;
      try {
        target->put(any);
        return true;
      } catch (const CORBA::Exception&) {
        return false;
      }
    });
    bench::StartGate::announceResult(result);
    bench::StartGate::awaitStop();
  } catch (const CORBA::Exception& e) {
    std::cerr << "bench_corba_source: CORBA exception " << e._name() << "\n";
    return 1;
  } catch (const std::exception& e) {
    std::cerr << "bench_corba_source: " << e.what() << "\n";
    return 1;
  }
  return 0;
}
