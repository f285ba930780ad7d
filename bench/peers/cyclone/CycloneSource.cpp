// DDS source: a reliable, keep-all writer on the relay's input topic.
#include <iostream>

#include <CLI/CLI.hpp>

#include "CycloneParticipant.h"
#include "bench/harness/SourceLoop.h"
#include "bench/harness/StartGate.h"

// Feeds the shared send loop into a DDS writer. It waits for a matched reader before the loop
// announces READY, since samples written earlier would not reach a reader that joins later. Each
// wire sample is copied field by field into the DDS type, and any return code but OK counts as a
// failure.
int main(int argc, char** argv) {
  CLI::App app("Cyclone DDS benchmark source");
  bench::SourceOptions options;
  options.addTo(app);
  std::string topic;
  app.add_option("--topic", topic, "the relay's input topic")->required();
  uint32_t domain = 0;
  app.add_option("--domain", domain, "DDS domain id")->default_val(domain);
  CLI11_PARSE(app, argc, argv);

  try {
    bench::CycloneParticipant participant(domain);
    const dds_entity_t writer = participant.writer(topic);
    bench::CycloneParticipant::awaitReaders(writer, 1);
    bench::SourceLoop loop(options);
    nlohmann::json result = loop.run([&](const bench::WireSample& s) {
      BenchPeers_TimedLong sample{s.sec, s.nsec, s.data};
      return dds_write(writer, &sample) == DDS_RETCODE_OK;
    });
    bench::StartGate::announceResult(result);
    // Keeps the writer alive after the result, as reliable delivery may still need it to resend
    // samples.
    bench::StartGate::awaitStop();
  } catch (const std::exception& e) {
    std::cerr << "bench_cyclone_source: " << e.what() << "\n";
    return 1;
  }
  return 0;
}
