// Pull round trips: get() on the component's "out" or on the bare relay's
// OutPortAny, each call timed from request to the extracted sample.
#include <iostream>
#include <vector>

#include <CLI/CLI.hpp>

#include <BasicDataType.hh>
#include <DataPort.hh>

#include "bench/corba/OrbSession.h"
#include "bench/corba/TavrinPorts.h"
#include "bench/harness/BenchClock.h"
#include "bench/harness/LatencyStats.h"
#include "bench/harness/StartGate.h"

int main(int argc, char** argv) {
  CLI::App app("CORBA pull round trips");
  std::string componentIor;
  std::string bareInIor;
  std::string bareOutIor;
  uint32_t count = 20000;
  uint32_t warmup = 1000;
  app.add_option("--component-ior", componentIor, "IOR file of the component");
  app.add_option("--bare-in-ior", bareInIor, "IOR file of the bare relay's InPortAny");
  app.add_option("--bare-out-ior", bareOutIor, "IOR file of the bare relay's OutPortAny");
  app.add_option("--count", count, "measured calls")->default_val(count);
  app.add_option("--warmup", warmup, "calls before measuring")->default_val(warmup);
  CLI11_PARSE(app, argc, argv);
  // The bare relay needs both of its files, because the priming sample goes in through one port
  // and the pulls come out of the other.
  const bool bare = !bareInIor.empty() && !bareOutIor.empty();
  // Rejects the two cases where the choice is unclear: neither peer fully given (false == false)
  // and both given (true == true).
  if (bare == !componentIor.empty()) {
    std::cerr << "bench_corba_pull: give --component-ior, or both --bare-in-ior and "
                 "--bare-out-ior\n";
    return 2;
  }

  try {
    bench::OrbSession session;
    RTC::InPortAny_var in;
    RTC::OutPortAny_var out;
    if (bare) {
      CORBA::Object_var i = session.resolveObject(bareInIor);
      CORBA::Object_var o = session.resolveObject(bareOutIor);
      in = RTC::InPortAny::_narrow(i);
      out = RTC::OutPortAny::_narrow(o);
    } else {
      CORBA::Object_var object = session.resolveObject(componentIor);
      bench::TavrinPorts ports(object);
      in = ports.connectPushIntoIn();
      out = ports.connectPullFromOut();
    }
    // _narrow returns nil for an object of another type instead of throwing, so both references
    // are checked before the first call.
    if (CORBA::is_nil(in) || CORBA::is_nil(out))
      throw std::runtime_error("the peer does not serve InPortAny and OutPortAny");

    // One sample in first, so that every get() has something to return.
    RTC::TimedLong primer;
    primer.tm.sec = 1;
    primer.tm.nsec = 2;
    primer.data = 42;
    CORBA::Any any;
    any <<= primer;
    // The call is synchronous: the bare relay has stored the sample by the time put() returns, so
    // the first get() already sees it.
    in->put(any);

    std::vector<int64_t> rtt;
    // Reserved up front so that no push_back reallocates in the middle of the measured calls.
    rtt.reserve(count);
    uint64_t wrong = 0;
    const int64_t began = bench::BenchClock::nowNs();
    int64_t measuredStart = began;
    for (uint32_t i = 0; i < warmup + count; ++i) {
      const int64_t before = bench::BenchClock::nowNs();
      // The clock for the rate restarts at the first measured call. With the defaults the loop
      // makes 21000 calls and this happens at i = 1000; with a count of 0 it never does, and the
      // start stays at the loop's beginning.
      if (i == warmup) measuredStart = before;
      // The caller owns the returned Any, and the _var frees it at the end of each pass. The
      // sample pointer extracted below points into it and must not be kept longer.
      CORBA::Any_var result = out->get();
      const RTC::TimedLong* sample = nullptr;
      // A failed extraction short-circuits, so the null pointer is not read. Warm-up calls are
      // checked too, so "wrong" covers more calls than "calls" reports.
      if (!(result.in() >>= sample) || sample->data != primer.data) ++wrong;
      const int64_t after = bench::BenchClock::nowNs();
      if (i >= warmup) rtt.push_back(after - before);
    }
    // Spans the whole measured loop, including freeing each Any and storing its time, which the
    // single round trips leave out. 20000 calls in 2 s give a rate of 10000.
    const double seconds = (bench::BenchClock::nowNs() - measuredStart) / 1e9;

    nlohmann::json result;
    result["role"] = "pull";
    result["calls"] = count;
    result["wrong"] = wrong;
    result["rate"] = seconds > 0 ? count / seconds : 0.0;
    result["rtt_ns"] = bench::LatencyStats::of(std::move(rtt)).toJson();
    bench::StartGate::announceResult(result);
  } catch (const CORBA::Exception& e) {
    std::cerr << "bench_corba_pull: CORBA exception " << e._name() << "\n";
    return 1;
  } catch (const std::exception& e) {
    std::cerr << "bench_corba_pull: " << e.what() << "\n";
    return 1;
  }
  return 0;
}
