// DDS sink: a reliable, keep-all reader of the relay's output topic,
// served by a waitset on a thread of its own.
#include <iostream>
#include <thread>

#include <CLI/CLI.hpp>

#include "CycloneParticipant.h"
#include "bench/harness/BenchClock.h"
#include "bench/harness/SinkRecorder.h"
#include "bench/harness/StartGate.h"

// Receives the relayed samples and reports what the recorder made of them. The receiving thread
// sleeps in the waitset, takes samples in batches and passes them to the recorder, while the main
// thread waits for the recorder to finish. The main thread then wakes the receiver through the
// guard condition and joins it before it asks for the summary.
int main(int argc, char** argv) {
  CLI::App app("Cyclone DDS benchmark sink");
  bench::SinkOptions options;
  options.addTo(app);
  std::string topic;
  app.add_option("--topic", topic, "the relay's output topic")->required();
  uint32_t domain = 0;
  app.add_option("--domain", domain, "DDS domain id")->default_val(domain);
  CLI11_PARSE(app, argc, argv);

  try {
    bench::CycloneParticipant participant(domain);
    bench::SinkRecorder recorder(options);
    const dds_entity_t reader = participant.reader(topic);
    const dds_entity_t waitset = dds_create_waitset(participant.handle());
    const dds_entity_t readable = dds_create_readcondition(reader, DDS_ANY_STATE);
    // Set by the main thread to wake the receiving thread for good.
    const dds_entity_t finished = dds_create_guardcondition(participant.handle());
    dds_waitset_attach(waitset, readable, 0);
    // The last argument is the tag that dds_waitset_wait hands back: 0 for data, 1 for the stop
    // signal.
    dds_waitset_attach(waitset, finished, 1);

    std::thread receiver([&] {
      constexpr int kBatch = 64;
      BenchPeers_TimedLong samples[kBatch];
      void* slots[kBatch];
      dds_sample_info_t infos[kBatch];
      // Non-null slots make dds_take copy into these buffers instead of lending its own, so no
      // loan has to be returned.
      for (int i = 0; i < kBatch; ++i) slots[i] = &samples[i];
      for (;;) {
        dds_attach_t woken[2];
        const dds_return_t k = dds_waitset_wait(waitset, woken, 2, DDS_INFINITY);
        bool stop = false;
        for (int w = 0; w < k; ++w) stop = stop || woken[w] == 1;
        if (stop) return;
        // An error gives a negative n, which the loop below treats like an empty batch.
        const int n = dds_take(reader, slots, infos, kBatch, kBatch);
        // Every sample of one take arrived by this moment.
        const int64_t arrival = bench::BenchClock::nowNs();
        for (int i = 0; i < n; ++i) {
          // Entries without valid data only report a change of instance state, such as a writer
          // going away; their payload must not be recorded.
          if (!infos[i].valid_data) continue;
          bench::WireSample wire{samples[i].sec, samples[i].nsec, samples[i].data};
          recorder.record(wire, arrival);
        }
      }
    });
    bench::StartGate::announceReady();

    const bool complete = recorder.waitDone();
    // Must come before join, because the receiver waits without a time limit and could otherwise
    // sleep forever.
    dds_set_guardcondition(finished, true);
    receiver.join();
    nlohmann::json result = recorder.summary();
    result["complete"] = complete;
    recorder.writeRaw();
    bench::StartGate::announceResult(result);
  } catch (const std::exception& e) {
    std::cerr << "bench_cyclone_sink: " << e.what() << "\n";
    return 1;
  }
  return 0;
}
