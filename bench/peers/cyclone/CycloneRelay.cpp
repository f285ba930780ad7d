// DDS relay: takes every sample from the input topic and writes it to the
// output topic. The forwarding runs on this process's main thread behind a
// waitset, not inside a data-available listener: a listener runs on the
// receive thread, and a write from there that has to wait for
// acknowledgements blocks the very thread that would deliver them.
#include <iostream>

#include <CLI/CLI.hpp>

#include "CycloneParticipant.h"
#include "bench/harness/StartGate.h"

int main(int argc, char** argv) {
  CLI::App app("Cyclone DDS benchmark relay");
  std::string topicIn;
  std::string topicOut;
  app.add_option("--topic-in", topicIn, "topic the sources write")->required();
  app.add_option("--topic-out", topicOut, "topic the sink reads")->required();
  uint32_t domain = 0;
  app.add_option("--domain", domain, "DDS domain id")->default_val(domain);
  CLI11_PARSE(app, argc, argv);

  try {
    bench::CycloneParticipant participant(domain);
    const dds_entity_t reader = participant.reader(topicIn);
    const dds_entity_t writer = participant.writer(topicOut);
    bench::CycloneParticipant::awaitReaders(writer, 1);

    const dds_entity_t waitset = dds_create_waitset(participant.handle());
    const dds_entity_t readable = dds_create_readcondition(reader, DDS_ANY_STATE);
    dds_waitset_attach(waitset, readable, 0);
    bench::StartGate::announceReady();

    constexpr int kBatch = 64;
    BenchPeers_TimedLong samples[kBatch];
    void* slots[kBatch];
    dds_sample_info_t infos[kBatch];
    for (int i = 0; i < kBatch; ++i) slots[i] = &samples[i];
    // Runs until the driver ends the process.
    for (;;) {
      dds_waitset_wait(waitset, nullptr, 0, DDS_INFINITY);
      const int n = dds_take(reader, slots, infos, kBatch, kBatch);
      for (int i = 0; i < n; ++i) {
        if (infos[i].valid_data) dds_write(writer, &samples[i]);
      }
    }
  } catch (const std::exception& e) {
    std::cerr << "bench_cyclone_relay: " << e.what() << "\n";
    return 1;
  }
}
