// The Tavrin end of the bridge benchmark (bridge_bench.py): a component
// whose out-port "out" writes TimedDouble stamps (see LatencyProbe) and
// whose in-port "in" takes them and measures their latency, driven through
// its in-port "control" (TimedString), e.g. with flowctl inject:
//   {"data": "send COUNT RATE"}      writes COUNT samples at RATE/s on a thread
//   {"data": "collect COUNT FILE"}   writes the latencies of the next COUNT
//                                    samples on "in" to FILE as JSON
#include <tavrin/tavrin.h>

#include <atomic>
#include <fstream>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>

#include "LatencyProbe.h"

class BridgeBenchEnd : public tavrin::Component {
 public:
  explicit BridgeBenchEnd(RTC::Manager* manager) : Component(manager) {
    auto& out = addOutPort<RTC::TimedDouble>("out");
    addInPort<RTC::TimedDouble>("in", [this](const RTC::TimedDouble& s) {
      if (!m_collecting.load()) return;
      if (m_probe.record(s.data) && m_collecting.exchange(false)) {
        std::ofstream(m_file) << m_probe.json() << "\n";
      }
    });
    addInPort<RTC::TimedString>("control", [this, &out](const RTC::TimedString& s) {
      std::istringstream command(static_cast<const char*>(s.data));
      std::string verb;
      long count = 0;
      command >> verb >> count;
      if (verb == "send") {
        double rate = 1000;
        command >> rate;
        if (m_sender.joinable()) m_sender.join();
        m_sender = std::thread([&out, count, rate] {
          const int64_t start = bench::BenchClock::nowNs();
          for (long i = 0; i < count; ++i) {
            bench::BenchClock::sleepUntilNs(start + static_cast<int64_t>(i * 1e9 / rate));
            RTC::TimedDouble sample;
            sample.tm = tavrin::now();
            sample.data = bench::LatencyProbe::stamp();
            out.write(sample);
          }
        });
      } else if (verb == "collect") {
        command >> m_file;
        m_probe.expect(static_cast<std::size_t>(count));
        m_collecting = true;
      }
    });
  }
  ~BridgeBenchEnd() override {
    if (m_sender.joinable()) m_sender.join();
  }

 private:
  bench::LatencyProbe m_probe;
  std::atomic<bool> m_collecting{false};
  std::string m_file;
  std::thread m_sender;
};

TAVRIN_COMPONENT(BridgeBenchEnd, BridgeBenchEnd, "the Tavrin end of the bridge benchmark")
