/*
 * Binds each flag to a field of this object, whose current value doubles as the default, so the
 * object must outlive parsing. Source and sample counts outside their ranges, zero included, are
 * rejected while parsing.
 */
#include "bench/harness/SinkOptions.h"

#include <CLI/CLI.hpp>

namespace bench {

void SinkOptions::addTo(CLI::App& app) {
  app.add_option("--sources", sources, "sources in the run")->default_val(sources)
      ->check(CLI::Range(1u, 255u));
  app.add_option("--count", count, "measured samples per source")->default_val(count)
      ->check(CLI::Range(1u, (1u << 24) - 1));
  app.add_option("--warmup", warmup, "warm-up samples per source")->default_val(warmup);
  app.add_option("--idle-ms", idleMs, "give up after this long without a sample")
      ->default_val(idleMs);
  app.add_option("--overall-ms", overallMs, "give up after this long in all")
      ->default_val(overallMs);
  app.add_option("--raw", rawPath, "file for the measured latencies (ns, one a line)");
}

}  // namespace bench
