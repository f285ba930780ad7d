#ifndef TAVRIN_BENCH_HARNESS_STARTGATE_H
#define TAVRIN_BENCH_HARNESS_STARTGATE_H

#include <cstdint>
#include <string>

#include <nlohmann/json.hpp>

namespace bench {

// The line protocol between a harness process and the driver that starts
// it. On standard output a process prints "READY key=value ..." once it can
// take part (listening, connected, matched) and "RESULT {json}" with its
// figures; on standard input the driver sends "go START_NS" (a monotonic
// time at which every source begins) and later "stop" (or closes the pipe).
// Main thread only.
class StartGate {
 public:
  static void announceReady(const std::string& fields = "");
  static void announceResult(const nlohmann::json& result);

  // Blocks for the "go" line; returns its start time, or now when the line
  // carries none. Throws std::runtime_error when standard input closes first.
  static int64_t awaitGo();

  // Blocks until "stop" or the end of standard input.
  static void awaitStop();
};

}  // namespace bench

#endif
