/*
 * Binds the source's command-line flags to the option fields, whose initial values double as the
 * defaults, and lets the parser reject out-of-range input.
 */
#include "bench/harness/SourceOptions.h"

#include <CLI/CLI.hpp>

namespace bench {

void SourceOptions::addTo(CLI::App& app) {
  app.add_option("--source-id", sourceId, "this source's index")->default_val(sourceId);
  // At least 1, as the period is multiplied by it; at most 255, so indexes 0 to 254 fit the
  // sample's top byte.
  app.add_option("--sources", sources, "sources in the run")->default_val(sources)
      ->check(CLI::Range(1u, 255u));
  app.add_option("--count", count, "measured samples of this source")->default_val(count)
      ->check(CLI::Range(1u, (1u << 24) - 1));
  app.add_option("--warmup", warmup, "warm-up samples of this source")->default_val(warmup);
  app.add_option("--rate", rate, "samples/s of all sources together, 0 = flat out")
      ->default_val(rate)->check(CLI::NonNegativeNumber);
  app.add_option("--duration-ms", durationMs, "stop sending this long after the start (0: never)")
      ->default_val(durationMs)->check(CLI::NonNegativeNumber);
  app.add_option("--calls", callsPath,
                 "file for every measured call's start and duration (ns), one a line");
}

}  // namespace bench
