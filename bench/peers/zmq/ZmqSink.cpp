// ZeroMQ sink: PULL bound on loopback; the relay's PUSH connects to it.
#include <zmq.h>

#include <atomic>
#include <iostream>
#include <thread>

#include <CLI/CLI.hpp>

#include "bench/harness/BenchClock.h"
#include "bench/harness/SinkRecorder.h"
#include "bench/harness/StartGate.h"

int main(int argc, char** argv) {
  CLI::App app("ZeroMQ benchmark sink");
  bench::SinkOptions options;
  options.addTo(app);
  CLI11_PARSE(app, argc, argv);

  void* context = zmq_ctx_new();
  void* pull = zmq_socket(context, ZMQ_PULL);
  if (zmq_bind(pull, "tcp://127.0.0.1:*") != 0) {
    std::cerr << "bench_zmq_sink: " << zmq_strerror(zmq_errno()) << "\n";
    return 1;
  }
  // The receive time-out only bounds how late the receiving thread notices
  // that the main thread is done; it never delays a message.
  int timeoutMs = 50;
  zmq_setsockopt(pull, ZMQ_RCVTIMEO, &timeoutMs, sizeof timeoutMs);
  char endpoint[256];
  size_t size = sizeof endpoint;
  zmq_getsockopt(pull, ZMQ_LAST_ENDPOINT, endpoint, &size);

  bench::SinkRecorder recorder(options);
  std::atomic<bool> done{false};
  // The socket belongs to this thread from here on.
  std::thread receiver([&] {
    bench::WireSample sample;
    while (!done.load(std::memory_order_relaxed)) {
      const int n = zmq_recv(pull, &sample, sizeof sample, 0);
      if (n != static_cast<int>(sizeof sample)) continue;
      recorder.record(sample, bench::BenchClock::nowNs());
    }
  });
  bench::StartGate::announceReady(std::string("endpoint=") + endpoint);

  const bool complete = recorder.waitDone();
  done = true;
  receiver.join();
  nlohmann::json result = recorder.summary();
  result["complete"] = complete;
  recorder.writeRaw();
  bench::StartGate::announceResult(result);
  int linger = 0;
  zmq_setsockopt(pull, ZMQ_LINGER, &linger, sizeof linger);
  zmq_close(pull);
  zmq_ctx_term(context);
  return 0;
}
