// A component built on the public kit whose one thread writes TimedLong
// samples into its out-port "out" as a user's component writing in a loop
// does: the writer of the "single writer (kit)" benchmark rows and of the
// tests of pipelined writes.
//
// A sample written into its in-port "in" starts a run on the writer's
// thread (the call that carried it returns at once): `data` samples,
// `tm.sec` of them a second (0: as fast as write() returns), then
// Output::flush() with a time-out of `tm.nsec` milliseconds (0: 10 s).
// Sample i carries i in `data` and its send time on CLOCK_MONOTONIC in
// `tm`, which is what the benchmark's sinks measure one-way delay from.
// At the end of each run one line goes to standard error:
//   kit-writer: {"written":N,"seconds":S,"flushed":true,"flush_ms":F,
//                "thread_cpu_us":T,"process_cpu_us":P}
// S is the time from the first write to the return of the last one; T the
// CPU time of the writing thread over the writes, P that of the whole
// process (the connections' threads included) from the first write to
// the end of the flush. A line "kit-writer: wrote N" comes first, once the
// last write has returned.
#include <time.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <thread>

#include <tavrin/tavrin.h>

namespace {

double cpuSeconds(clockid_t clock) {
  timespec t{};
  clock_gettime(clock, &t);
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

RTC::Time monotonicStamp() {
  timespec t{};
  clock_gettime(CLOCK_MONOTONIC, &t);
  return RTC::Time{static_cast<CORBA::ULong>(t.tv_sec), static_cast<CORBA::ULong>(t.tv_nsec)};
}

}  // namespace

class KitWriter : public tavrin::Component {
 public:
  explicit KitWriter(RTC::Manager* manager) : Component(manager) {
    auto& out = addOutPort<RTC::TimedLong>("out");
    addInPort<RTC::TimedLong>("in", [this](const RTC::TimedLong& go) {
      std::lock_guard<std::mutex> lock(m_mutex);
      m_run = Run{go.data, go.tm.sec, go.tm.nsec == 0 ? 10000u : go.tm.nsec};
      m_pending = true;
      m_changed.notify_all();
    });
    m_thread = std::thread([this, &out] { loop(out); });
  }
  ~KitWriter() override {
    {
      std::lock_guard<std::mutex> lock(m_mutex);
      m_stop = true;
      m_changed.notify_all();
    }
    if (m_thread.joinable()) m_thread.join();
  }

 private:
  struct Run {
    long count = 0;
    unsigned long rate = 0;
    unsigned long flushMs = 10000;
  };

  void loop(tavrin::Output<RTC::TimedLong>& out) {
    for (;;) {
      Run run;
      {
        std::unique_lock<std::mutex> lock(m_mutex);
        m_changed.wait(lock, [this] { return m_pending || m_stop; });
        if (m_stop) return;
        run = m_run;
        m_pending = false;
      }
      write(out, run);
    }
  }

  void write(tavrin::Output<RTC::TimedLong>& out, const Run& run) {
    using Clock = std::chrono::steady_clock;
    const double threadBefore = cpuSeconds(CLOCK_THREAD_CPUTIME_ID);
    const double processBefore = cpuSeconds(CLOCK_PROCESS_CPUTIME_ID);
    const auto start = Clock::now();
    RTC::TimedLong sample{};
    long written = 0;
    for (; written < run.count && !m_stop.load(std::memory_order_relaxed); ++written) {
      if (run.rate > 0) {
        const auto due = start + std::chrono::duration_cast<Clock::duration>(
                                     std::chrono::duration<double>(
                                         static_cast<double>(written) / run.rate));
        if (Clock::now() < due) std::this_thread::sleep_until(due);
      }
      sample.tm = monotonicStamp();
      sample.data = static_cast<CORBA::Long>(written);
      out.write(sample);
    }
    const auto wrote = Clock::now();
    const double threadCpu = cpuSeconds(CLOCK_THREAD_CPUTIME_ID) - threadBefore;
    std::fprintf(stderr, "kit-writer: wrote %ld\n", written);
    const bool flushed = out.flush(std::chrono::milliseconds(run.flushMs));
    const auto end = Clock::now();
    const double processCpu = cpuSeconds(CLOCK_PROCESS_CPUTIME_ID) - processBefore;
    std::fprintf(stderr,
                 "kit-writer: {\"written\":%ld,\"seconds\":%.6f,\"flushed\":%s,\"flush_ms\":%.3f,"
                 "\"thread_cpu_us\":%.1f,\"process_cpu_us\":%.1f}\n",
                 written, std::chrono::duration<double>(wrote - start).count(),
                 flushed ? "true" : "false",
                 std::chrono::duration<double, std::milli>(end - wrote).count(), threadCpu * 1e6,
                 processCpu * 1e6);
  }

  std::mutex m_mutex;  // guards m_run and m_pending
  std::condition_variable m_changed;
  Run m_run;
  bool m_pending = false;
  std::atomic<bool> m_stop{false};
  std::thread m_thread;
};

TAVRIN_COMPONENT(KitWriter, KitWriter, "writes samples from one thread (benchmark and tests)")
