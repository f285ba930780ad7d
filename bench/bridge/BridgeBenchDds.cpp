// Cyclone DDS's end of the bridge benchmark (bridge_bench.py), on the ROS 2
// type std_msgs::msg::dds_::Float64_ and topic rt/NAME, reliable, keep last
// 10, as ROS 2 sets them, in domain ROS_DOMAIN_ID (CYCLONEDDS_URI configures it):
//   bridge_bench_dds pub NAME COUNT RATE   writes COUNT stamps at RATE/s once a reader matches
//   bridge_bench_dds sub NAME COUNT        takes COUNT and prints their latencies as JSON
#include <dds/dds.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

#include "LatencyProbe.h"
#include "Ros2Messages.h"

int main(int argc, char** argv) {
  if (argc < 4) {
    std::fprintf(stderr, "usage: bridge_bench_dds pub|sub NAME COUNT [RATE]\n");
    return 2;
  }
  const std::string mode = argv[1], topic = std::string("rt/") + argv[2];
  const long count = std::atol(argv[3]);
  const double rate = argc > 4 ? std::atof(argv[4]) : 1000.0;
  // The domain as a ROS 2 node takes it.
  const char* domain = std::getenv("ROS_DOMAIN_ID");
  const dds_entity_t participant = dds_create_participant(
      domain != nullptr ? static_cast<dds_domainid_t>(std::atoi(domain)) : 0, nullptr, nullptr);
  if (participant < 0) {
    std::fprintf(stderr, "dds_create_participant: %s\n", dds_strretcode(participant));
    return 1;
  }
  dds_qos_t* qos = dds_create_qos();
  dds_qset_reliability(qos, DDS_RELIABILITY_RELIABLE, DDS_MSECS(100));
  dds_qset_history(qos, DDS_HISTORY_KEEP_LAST, 10);
  const dds_entity_t t =
      dds_create_topic(participant, &std_msgs_msg_dds__Float64__desc, topic.c_str(), nullptr, nullptr);
  if (mode == "pub") {
    const dds_entity_t w = dds_create_writer(participant, t, qos, nullptr);
    dds_publication_matched_status_t s{};
    while (dds_get_publication_matched_status(w, &s) == DDS_RETCODE_OK && s.current_count == 0)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    const int64_t start = bench::BenchClock::nowNs();
    for (long i = 0; i < count; ++i) {
      bench::BenchClock::sleepUntilNs(start + static_cast<int64_t>(i * 1e9 / rate));
      std_msgs_msg_dds__Float64_ m{bench::LatencyProbe::stamp()};
      dds_write(w, &m);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
  } else {
    bench::LatencyProbe probe;
    probe.expect(static_cast<std::size_t>(count));
    const dds_entity_t r = dds_create_reader(participant, t, qos, nullptr);
    const dds_entity_t ws = dds_create_waitset(participant);
    const dds_entity_t cond = dds_create_readcondition(r, DDS_ANY_STATE);
    dds_waitset_attach(ws, cond, 0);
    std::fprintf(stderr, "ready\n");
    bool done = false;
    while (!done) {
      dds_waitset_wait(ws, nullptr, 0, DDS_SECS(30));
      void* samples[64] = {};
      dds_sample_info_t infos[64];
      const dds_return_t n = dds_take(r, samples, infos, 64, 64);
      for (dds_return_t i = 0; i < n; ++i)
        if (infos[i].valid_data)
          done = probe.record(static_cast<const std_msgs_msg_dds__Float64_*>(samples[i])->data) || done;
      if (n > 0) dds_return_loan(r, samples, n);
      if (n == 0) break;  // nothing for 30 s: the run failed
    }
    std::printf("%s\n", probe.json().c_str());
  }
  dds_delete_qos(qos);
  dds_delete(participant);
  return 0;
}
