#ifndef TAVRIN_BENCH_HARNESS_SOURCELOOP_H
#define TAVRIN_BENCH_HARNESS_SOURCELOOP_H

#include <functional>

#include <nlohmann/json.hpp>

#include "bench/harness/SourceOptions.h"
#include "bench/harness/WireSample.h"

namespace bench {

// The sending side shared by every system: waits for the driver's start
// line, then sends warm-up and measured samples, paced on an absolute
// schedule or flat out, stamping each one just before it is handed to the
// transport. Each source's schedule is offset by its share of one period so
// that several paced sources interleave instead of sending in bursts.
// Main thread only.
class SourceLoop {
 public:
  // Sends one sample; false counts as a failed send (the loop goes on).
  using Send = std::function<bool(const WireSample&)>;

  explicit SourceLoop(const SourceOptions& options) : m_options(options) {}

  // Prints READY with `readyFields`, waits for "go", sends, and returns the
  // source's summary: samples sent, failures, the time the measured part
  // took and the duration of each measured send call (for synchronous
  // transports, the round trip the writer pays).
  nlohmann::json run(const Send& send, const std::string& readyFields = "");

 private:
  SourceOptions m_options;
};

}  // namespace bench

#endif
