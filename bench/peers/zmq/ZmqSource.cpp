// ZeroMQ source: a PUSH socket connected to the relay's PULL over tcp on
// loopback; one 12-byte message per sample.
#include <zmq.h>

#include <iostream>

#include <CLI/CLI.hpp>

#include "bench/harness/SourceLoop.h"
#include "bench/harness/StartGate.h"

// Feeds the shared send loop into a ZeroMQ PUSH socket. A successful connect does not prove that
// the relay is there, as ZeroMQ connects in the background.
int main(int argc, char** argv) {
  CLI::App app("ZeroMQ benchmark source");
  bench::SourceOptions options;
  options.addTo(app);
  std::string relay;
  app.add_option("--relay", relay, "the relay's PULL endpoint (tcp://127.0.0.1:PORT)")
      ->required();
  CLI11_PARSE(app, argc, argv);

  void* context = zmq_ctx_new();
  void* push = zmq_socket(context, ZMQ_PUSH);
  if (zmq_connect(push, relay.c_str()) != 0) {
    std::cerr << "bench_zmq_source: cannot connect to " << relay << ": "
              << zmq_strerror(zmq_errno()) << "\n";
    return 1;
  }
  bench::SourceLoop loop(options);
  nlohmann::json result = loop.run([&](const bench::WireSample& s) {
    // zmq_send returns the number of bytes queued or -1, so success means 12, not 0.
    return zmq_send(push, &s, sizeof s, 0) == static_cast<int>(sizeof s);
  });
  bench::StartGate::announceResult(result);
  bench::StartGate::awaitStop();
  // Without this, zmq_ctx_term could block on unsent messages. It discards them, so it must stay
  // after awaitStop.
  int linger = 0;
  zmq_setsockopt(push, ZMQ_LINGER, &linger, sizeof linger);
  zmq_close(push);
  zmq_ctx_term(context);
  return 0;
}
