// A source component on the kit for the "SHM" rows: once the file named by
// TAVRIN_BENCH_GO exists it writes TAVRIN_BENCH_COUNT samples into "out",
// paced at TAVRIN_BENCH_RATE per second (0: flat out), each stamped with
// CLOCK_MONOTONIC (tm.sec, tm.nsec; only every TAVRIN_BENCH_STAMP_EVERY-th
// one when that is set, the others carry 0, so that a flat-out run can show
// the port's own ceiling without a clock read per sample) and numbered
// (data). Then it writes
// one line to TAVRIN_BENCH_SOURCE_RESULT: how fast write() went.
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

#include <tavrin/tavrin.h>

namespace {

std::uint64_t nowNs() {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<std::uint64_t>(ts.tv_sec) * 1000000000ULL + static_cast<std::uint64_t>(ts.tv_nsec);
}

std::string env(const char* name, const char* fallback = "") {
  const char* value = std::getenv(name);
  return value != nullptr ? value : fallback;
}

}  // namespace

class ShmBenchSource : public tavrin::Component {
 public:
  explicit ShmBenchSource(RTC::Manager* manager) : Component(manager), m_out(addOutPort<RTC::TimedLong>("out")) {
    m_thread = std::thread([this] { run(); });
  }
  ~ShmBenchSource() override {
    m_stop = true;
    m_thread.join();
  }

 private:
  void run() {
    const std::string go = env("TAVRIN_BENCH_GO");
    const double rate = std::atof(env("TAVRIN_BENCH_RATE", "0").c_str());
    const long count = std::atol(env("TAVRIN_BENCH_COUNT", "0").c_str());
    const long every = std::max(1L, std::atol(env("TAVRIN_BENCH_STAMP_EVERY", "1").c_str()));
    while (!m_stop && (go.empty() || access(go.c_str(), F_OK) != 0)) usleep(1000);
    if (m_stop || count <= 0) return;
    RTC::TimedLong sample{};
    const std::uint64_t start = nowNs();
    for (long i = 0; i < count && !m_stop; ++i) {
      if (rate > 0) {
        const std::uint64_t due = start + static_cast<std::uint64_t>(i * 1e9 / rate);
        while (nowNs() + 60000 < due) usleep(static_cast<useconds_t>((due - nowNs() - 50000) / 1000));
        while (nowNs() < due) {
        }
      }
      const std::uint64_t now = i % every == 0 ? nowNs() : 0;
      sample.tm.sec = static_cast<CORBA::ULong>(now / 1000000000ULL);
      sample.tm.nsec = static_cast<CORBA::ULong>(now % 1000000000ULL);
      sample.data = static_cast<CORBA::Long>(i);
      m_out.write(sample);
    }
    const double seconds = (nowNs() - start) / 1e9;
    if (FILE* f = std::fopen(env("TAVRIN_BENCH_SOURCE_RESULT", "/dev/null").c_str(), "w")) {
      std::fprintf(f, "written=%ld seconds=%.6f write_rate=%.0f\n", count, seconds, count / seconds);
      std::fclose(f);
    }
  }

  tavrin::Output<RTC::TimedLong>& m_out;
  std::atomic<bool> m_stop{false};
  std::thread m_thread;
};

TAVRIN_COMPONENT(ShmBenchSource, ShmBenchSource, "bench source: stamped samples into out")
