#ifndef TAVRIN_BENCH_HARNESS_SOURCEOPTIONS_H
#define TAVRIN_BENCH_HARNESS_SOURCEOPTIONS_H

#include <cstdint>
#include <string>

namespace CLI {
class App;
}

namespace bench {

// What one source sends. Every system's source takes these same flags, so a
// run of any system is the same load.
struct SourceOptions {
  // This source's index, 0 .. sources-1; goes into every sample it sends.
  uint32_t sourceId = 0;
  // How many sources share the run; the rate below is split among them.
  uint32_t sources = 1;
  // Samples this source sends after its warm-up; these are measured.
  uint32_t count = 20000;
  // Samples this source sends first; the sink excludes them.
  uint32_t warmup = 1000;
  // Samples per second of all sources together; 0 sends flat out.
  double rate = 0.0;
  // When above 0, the source stops sending this long after its start even
  // if samples are left (for runs that last a fixed time, not a count).
  int64_t durationMs = 0;
  // When set, every measured call is written here once the source is done:
  // its start (CLOCK_MONOTONIC ns) and its duration (ns), one call a line,
  // so that the driver can cut the run into windows around events.
  std::string callsPath;

  void addTo(CLI::App& app);
};

}  // namespace bench

#endif
