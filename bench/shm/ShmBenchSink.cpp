// A sink component on the kit for the "SHM" rows: takes TAVRIN_BENCH_COUNT
// samples on "in", each stamped by ShmBenchSource, and then writes one line
// to TAVRIN_BENCH_RESULT: samples, throughput between the first and the
// last arrival, one-way p50/p90/p99 in µs of the stamped ones, samples out
// of order, and this
// process's CPU time as a share of one core over that span.
#include <sys/resource.h>
#include <time.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include <tavrin/tavrin.h>

namespace {

std::uint64_t nowNs() {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<std::uint64_t>(ts.tv_sec) * 1000000000ULL + static_cast<std::uint64_t>(ts.tv_nsec);
}

double cpuSeconds() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return u.ru_utime.tv_sec + u.ru_utime.tv_usec / 1e6 + u.ru_stime.tv_sec + u.ru_stime.tv_usec / 1e6;
}

}  // namespace

class ShmBenchSink : public tavrin::Component {
 public:
  explicit ShmBenchSink(RTC::Manager* manager) : Component(manager) {
    const char* count = std::getenv("TAVRIN_BENCH_COUNT");
    m_count = count != nullptr ? std::atol(count) : 0;
    m_latency.reserve(static_cast<std::size_t>(m_count));
    addInPort<RTC::TimedLong>("in", [this](const RTC::TimedLong& s) { take(s); }, 64);
  }

 private:
  // A sample without a stamp (tm 0) counts, but has no latency.
  void take(const RTC::TimedLong& s) {
    const bool stamped = s.tm.sec != 0 || s.tm.nsec != 0;
    const bool last = ++m_taken == m_count;
    if (m_taken == 1 || stamped || last) {
      const std::uint64_t now = nowNs();
      if (m_taken == 1) {
        m_first = now;
        m_cpuStart = cpuSeconds();
      }
      m_last = now;
      if (stamped)
        m_latency.push_back(now - (static_cast<std::uint64_t>(s.tm.sec) * 1000000000ULL + s.tm.nsec));
    }
    if (s.data != m_next) ++m_outOfOrder;
    m_next = s.data + 1;
    if (last) report();
  }

  void report() {
    const double cpu = cpuSeconds() - m_cpuStart;
    std::sort(m_latency.begin(), m_latency.end());
    auto pct = [&](double p) {
      std::size_t i = static_cast<std::size_t>(p * static_cast<double>(m_latency.size()));
      return m_latency[std::min(i, m_latency.size() - 1)] / 1000.0;
    };
    const double seconds = (m_last - m_first) / 1e9;
    if (m_latency.empty()) m_latency.push_back(0);
    const char* path = std::getenv("TAVRIN_BENCH_RESULT");
    if (FILE* f = std::fopen(path != nullptr ? path : "/dev/null", "w")) {
      std::fprintf(f, "samples=%ld throughput=%.0f p50=%.2f p90=%.2f p99=%.2f out_of_order=%ld reader_cpu=%.1f%%\n",
                   m_taken, seconds > 0 ? (m_taken - 1) / seconds : 0.0, pct(0.5),
                   pct(0.9), pct(0.99), m_outOfOrder, seconds > 0 ? 100.0 * cpu / seconds : 0.0);
      std::fclose(f);
    }
  }

  long m_count = 0;
  long m_taken = 0;
  std::vector<std::uint64_t> m_latency;
  std::uint64_t m_first = 0, m_last = 0;
  double m_cpuStart = 0;
  long m_next = 0;
  long m_outOfOrder = 0;
};

TAVRIN_COMPONENT(ShmBenchSink, ShmBenchSink, "bench sink: one-way latency of stamped samples")
