// Source of the CORBA relays: put()s TimedLong samples into a bare relay's
// InPortAny or into the component's "in", one synchronous call per sample;
// with --batch it put_batch()es them to an InPortAnyBatch instead (see
// BatchSender: paced, each sample goes out at once on this thread when no
// call is in flight; flat out, a sender thread takes everything queued).
#include <iostream>
#include <memory>

#include <CLI/CLI.hpp>

#include <BasicDataType.hh>
#include <DataPort.hh>

#include "bench/corba/BatchSender.h"
#include "bench/corba/OrbSession.h"
#include "bench/corba/TavrinPorts.h"
#include "bench/harness/SourceLoop.h"
#include "bench/harness/StartGate.h"

namespace {

nlohmann::json putLoop(bench::SourceLoop& loop, RTC::InPortAny_ptr target) {
  return loop.run([&](const bench::WireSample& s) {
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
}

nlohmann::json batchLoop(bench::SourceLoop& loop, const bench::SourceOptions& options,
                         RTC::InPortAnyBatch_ptr target, std::size_t batchMax,
                         std::size_t capacity) {
  bench::BatchSender sender(target, batchMax, capacity);
  nlohmann::json result;
  if (options.rate > 0.0) {
    result = loop.run([&](const bench::WireSample& s) { return sender.sendWhenIdle(s); });
  } else {
    result = loop.run([&](const bench::WireSample& s) {
      sender.enqueue(s);
      return true;
    });
  }
  // The loop has handed over every sample; the last ones may still be
  // queued or in flight.
  sender.drain();
  const nlohmann::json stats = sender.stats();
  result.update(stats);
  if (options.rate <= 0.0) result["failures"] = stats["batch_failed"];
  return result;
}

}  // namespace

int main(int argc, char** argv) {
  CLI::App app("CORBA benchmark source");
  bench::SourceOptions options;
  options.addTo(app);
  std::string targetIor;
  std::string componentIor;
  bool batch = false;
  std::size_t batchMax = 1024;
  std::size_t capacity = 4096;
  app.add_option("--target-ior", targetIor,
                 "IOR file of an InPortAny (with --batch an InPortAnyBatch) to send to");
  app.add_option("--component-ior", componentIor, "IOR file of the component to feed");
  app.add_flag("--batch", batch, "put_batch() over a \"CORBA_Any_Batch\" connection");
  app.add_option("--batch-max", batchMax, "with --batch: samples per call at most")
      ->default_val(batchMax)->check(CLI::Range(std::size_t{1}, std::size_t{1} << 20));
  app.add_option("--queue", capacity, "with --batch: samples queued at most (flat out)")
      ->default_val(capacity)->check(CLI::Range(std::size_t{1}, std::size_t{1} << 24));
  CLI11_PARSE(app, argc, argv);
  if (targetIor.empty() == componentIor.empty()) {
    std::cerr << "bench_corba_source: give exactly one of --target-ior and --component-ior\n";
    return 2;
  }

  try {
    bench::OrbSession session;
    CORBA::Object_var object = session.resolveObject(targetIor.empty() ? componentIor : targetIor);
    std::unique_ptr<bench::TavrinPorts> ports;
    if (!componentIor.empty()) ports = std::make_unique<bench::TavrinPorts>(object);
    bench::SourceLoop loop(options);
    nlohmann::json result;
    if (batch) {
      RTC::InPortAnyBatch_var target =
          ports ? ports->connectBatchIntoIn() : RTC::InPortAnyBatch::_narrow(object);
      if (CORBA::is_nil(target)) throw std::runtime_error("the target is not an InPortAnyBatch");
      result = batchLoop(loop, options, target, batchMax, capacity);
    } else {
      RTC::InPortAny_var target =
          ports ? ports->connectPushIntoIn() : RTC::InPortAny::_narrow(object);
      if (CORBA::is_nil(target)) throw std::runtime_error("the target is not an InPortAny");
      result = putLoop(loop, target);
    }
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
