// Start-up time probe: polls a naming service until a name resolves and
// prints the monotonic time at which it first did. The driver notes the
// same clock just before it starts the process under test.
#include <unistd.h>

#include <iostream>

#include <CLI/CLI.hpp>
#include <omniORB4/Naming.hh>

#include "bench/corba/OrbSession.h"
#include "bench/harness/BenchClock.h"
#include "bench/harness/StartGate.h"

// Proves the naming service reachable with one lookup that must fail, announces readiness, then
// repeats the same lookup until it succeeds or the deadline passes. The result leaves through
// StartGate with exit code 0; a timeout, a bad reference or an unexpected exception goes to
// standard error with exit code 1.
int main(int argc, char** argv) {
  CLI::App app("wait for a name to resolve");
  std::string naming;
  std::string name = "Tavrin0.rtc";
  int timeoutMs = 20000;
  int pollUs = 500;
  app.add_option("--naming", naming, "HOST:PORT of the naming service")->required();
  app.add_option("--name", name, "name to wait for (id.kind)")->default_val(name);
  app.add_option("--timeout-ms", timeoutMs, "give up after this long")->default_val(timeoutMs);
  app.add_option("--poll-us", pollUs, "pause between attempts")->default_val(pollUs);
  CLI11_PARSE(app, argc, argv);

  try {
    bench::OrbSession session(
        {"-ORBInitRef", "NameService=corbaloc::" + naming + "/NameService"});
    CORBA::Object_var root = session.orb()->resolve_initial_references("NameService");
    CosNaming::NamingContext_var context = CosNaming::NamingContext::_narrow(root);
    if (CORBA::is_nil(context)) throw std::runtime_error("NameService is not a naming context");
    // Splits at the last dot: "Tavrin0.rtc" gives id "Tavrin0" and kind "rtc", and "a.b.rtc" gives
    // id "a.b". Without a dot the whole name becomes the id and the kind stays empty.
    const std::string::size_type dot = name.rfind('.');
    CosNaming::Name n;
    n.length(1);
    n[0].id = CORBA::string_dup(name.substr(0, dot).c_str());
    n[0].kind = CORBA::string_dup(dot == std::string::npos ? "" : name.substr(dot + 1).c_str());

    // A first lookup proves the naming service answers before the clock
    // of the process under test starts.
    try {
      CORBA::Object_var early = context->resolve(n);
      // NotFound is the one outcome swallowed here; this error passes the inner handler and ends
      // the run through the outer one, since a name bound beforehand would yield a meaningless
      // time.
      throw std::runtime_error(name + " is already bound");
    } catch (const CosNaming::NamingContext::NotFound&) {
    }
    bench::StartGate::announceReady();

    // Widened before multiplying, because the default 20000 ms is 20000000000 ns, beyond 32 bits.
    const int64_t deadline = bench::BenchClock::nowNs() + int64_t(timeoutMs) * 1000000;
    uint64_t attempts = 0;
    while (bench::BenchClock::nowNs() < deadline) {
      ++attempts;
      try {
        CORBA::Object_var object = context->resolve(n);
        // Read before the result is built, so JSON work does not count. The pause between attempts
        // limits how finely the moment is caught.
        const int64_t resolved = bench::BenchClock::nowNs();
        nlohmann::json result;
        result["role"] = "name_wait";
        result["resolved_ns"] = resolved;
        result["attempts"] = attempts;
        bench::StartGate::announceResult(result);
        return 0;
      } catch (const CosNaming::NamingContext::NotFound&) {
      }
      usleep(pollUs);
    }
    std::cerr << "bench_name_wait: " << name << " did not resolve within " << timeoutMs
              << " ms\n";
    return 1;
  } catch (const CORBA::Exception& e) {
    std::cerr << "bench_name_wait: CORBA exception " << e._name() << "\n";
    return 1;
  } catch (const std::exception& e) {
    std::cerr << "bench_name_wait: " << e.what() << "\n";
    return 1;
  }
}
