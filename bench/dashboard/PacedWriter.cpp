// A component whose out-port "out" writes TimedDouble samples (a 1 Hz sine)
// at a steady pace on a thread of its own, as a busy sensor would: the
// writer for the dashboard benchmark (dashboard_load.py). The pace is
// $PACED_WRITER_RATE samples/s (default 100000), written in slices of one
// millisecond against absolute time, or as fast as the port takes them
// when it is 0; once a second the rate it kept goes to standard error as
// "written N" (samples in that second).
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <thread>

#include <tavrin/tavrin.h>

class PacedWriter : public tavrin::Component {
 public:
  explicit PacedWriter(RTC::Manager* manager) : Component(manager) {
    auto& out = addOutPort<RTC::TimedDouble>("out");
    const char* env = std::getenv("PACED_WRITER_RATE");
    const double rate = env != nullptr ? std::atof(env) : 100000.0;
    m_thread = std::thread([this, &out, rate] { run(out, rate); });
  }
  ~PacedWriter() override {
    m_stop = true;
    if (m_thread.joinable()) m_thread.join();
  }

 private:
  void run(tavrin::Output<RTC::TimedDouble>& out, double rate) {
    using Clock = std::chrono::steady_clock;
    const auto start = Clock::now();
    auto report = start + std::chrono::seconds(1);
    long long written = 0, reported = 0;
    for (long slice = 1; !m_stop; ++slice) {
      const bool flatOut = rate <= 0;
      const long long due = flatOut ? written + 1000 : static_cast<long long>(rate * slice / 1000.0);
      for (; written < due; ++written) {
        RTC::TimedDouble sample;
        sample.tm = tavrin::now();
        sample.data = std::sin(2 * M_PI * static_cast<double>(written % 100000) / 100000.0);
        out.write(sample);
      }
      const auto now = Clock::now();
      if (now >= report) {
        std::fprintf(stderr, "written %lld\n", written - reported);
        reported = written;
        report += std::chrono::seconds(1);
      }
      if (!flatOut) std::this_thread::sleep_until(start + std::chrono::milliseconds(slice));
    }
  }

  std::atomic<bool> m_stop{false};
  std::thread m_thread;
};

TAVRIN_COMPONENT(PacedWriter, PacedWriter, "writes a sine at a steady pace (dashboard benchmark)")
