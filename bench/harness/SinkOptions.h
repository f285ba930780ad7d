#ifndef TAVRIN_BENCH_HARNESS_SINKOPTIONS_H
#define TAVRIN_BENCH_HARNESS_SINKOPTIONS_H

#include <cstdint>
#include <string>

namespace CLI {
class App;
}

namespace bench {

// What one sink expects and where it puts what it measured. Every system's
// sink takes these same flags.
struct SinkOptions {
  // Sources feeding the run; each sends warmup + count samples.
  uint32_t sources = 1;
  // Measured samples per source.
  uint32_t count = 20000;
  // Warm-up samples per source, excluded from every figure.
  uint32_t warmup = 1000;
  // Once the first sample is in, give up after this long without one
  // (a lossy delivery never completes).
  int idleMs = 3000;
  // Give up this long after READY whatever happens.
  int overallMs = 600000;
  // When set, every measured latency (ns) is written here, one a line.
  std::string rawPath;

  void addTo(CLI::App& app);
};

}  // namespace bench

#endif
