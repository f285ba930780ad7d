// ZeroMQ relay: PULL bound on loopback for the sources, PUSH connected to
// the sink, each message forwarded as it is received on one thread.
#include <zmq.h>

#include <iostream>

#include <CLI/CLI.hpp>

#include "bench/harness/StartGate.h"
#include "bench/harness/WireSample.h"

int main(int argc, char** argv) {
  CLI::App app("ZeroMQ benchmark relay");
  std::string sink;
  app.add_option("--sink", sink, "the sink's PULL endpoint (tcp://127.0.0.1:PORT)")->required();
  CLI11_PARSE(app, argc, argv);

  void* context = zmq_ctx_new();
  void* pull = zmq_socket(context, ZMQ_PULL);
  void* push = zmq_socket(context, ZMQ_PUSH);
  if (zmq_bind(pull, "tcp://127.0.0.1:*") != 0 || zmq_connect(push, sink.c_str()) != 0) {
    std::cerr << "bench_zmq_relay: " << zmq_strerror(zmq_errno()) << "\n";
    return 1;
  }
  char endpoint[256];
  size_t size = sizeof endpoint;
  zmq_getsockopt(pull, ZMQ_LAST_ENDPOINT, endpoint, &size);
  bench::StartGate::announceReady(std::string("endpoint=") + endpoint);

  // Runs until the driver ends the process.
  bench::WireSample sample;
  for (;;) {
    const int n = zmq_recv(pull, &sample, sizeof sample, 0);
    if (n != static_cast<int>(sizeof sample)) continue;
    zmq_send(push, &sample, sizeof sample, 0);
  }
}
