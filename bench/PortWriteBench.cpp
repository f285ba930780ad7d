// Cost of one sample written into the input port, forwarded by the write
// callback to the output port, against a plain mutex-protected copy of the
// same struct, single-threaded and with 2, 4 and 8 writers on the same ports.
//
// The trace line goes to a temporary file (file descriptor 1 is redirected
// inside the process, as when the component's output goes to a file), and
// the report goes to wherever standard output pointed at start. Times are
// wall-clock per sample over all threads, so with n threads "Time" is the
// inverse of the combined throughput. At the end the ratio of each port path
// to the plain copy with the same thread count is printed.
//
//   port_write_bench [--benchmark_filter=...] [--benchmark_repetitions=N]

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <BasicDataType.hh>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <iomanip>
#include <iostream>
#include <map>
#include <mutex>
#include <ostream>
#include <streambuf>
#include <string>
#include <utility>

#include "component/DirectInOut.h"
#include "dataport/port/InPort.h"
#include "dataport/port/OnWrite.h"
#include "dataport/port/OutPort.h"
#include "dataport/buffer/RingBuffer.h"

namespace {

using RTC::TimedLong;

TimedLong makeSample(std::int32_t data) {
  TimedLong v;
  v.tm.sec = static_cast<CORBA::ULong>(data);
  v.tm.nsec = ~static_cast<CORBA::ULong>(data);
  v.data = data;
  return v;
}

int g_traceFd = -1;

// Keeps the trace file from growing without bound across runs.
void truncateTrace(const benchmark::State& state) {
  if (state.thread_index() == 0 && g_traceFd >= 0) {
    std::fflush(stdout);
    if (ftruncate(g_traceFd, 0) != 0) std::perror("port_write_bench: ftruncate");
  }
}

struct PlainSlot {
  std::mutex mutex;
  TimedLong value;
};

void BM_PlainMutexCopy(benchmark::State& state) {
  static PlainSlot slot;
  TimedLong sample = makeSample(state.thread_index());
  for (auto _ : state) {
    {
      std::lock_guard<std::mutex> lock(slot.mutex);
      slot.value = sample;
    }
    ++sample.data;
  }
  state.SetItemsProcessed(state.iterations());
}

// The forwarding of DirectInOut without its trace line.
template <class T>
class ForwardOnly : public RTC::OnWrite<T> {
 public:
  explicit ForwardOnly(RTC::OutPort<T, RTC::RingBuffer>& target) : m_target(target) {}
  void operator()(const T& value) override { m_target.write(value); }

 private:
  RTC::OutPort<T, RTC::RingBuffer>& m_target;
};

template <template <class> class Callback>
struct PassThrough {
  TimedLong inValue;
  RTC::InPort<TimedLong, RTC::RingBuffer> in{"in", inValue, 64};
  TimedLong outValue;
  RTC::OutPort<TimedLong, RTC::RingBuffer> out{"out", outValue, 8};
  Callback<TimedLong> forward{out};
  PassThrough() { in.setOnWrite(&forward); }
};

template <template <class> class Callback>
void runPortPath(benchmark::State& state) {
  static PassThrough<Callback> ports;
  // Writes go through the buffer interface, as the in-port's provider does.
  RTC::BufferBase<TimedLong>& in = ports.in;
  TimedLong sample = makeSample(state.thread_index());
  for (auto _ : state) {
    in.write(sample);
    ++sample.data;
  }
  state.SetItemsProcessed(state.iterations());
  truncateTrace(state);
}

// The share of the port path spent announcing the sample: the output port's
// notify() with no publisher attached, as in the runs above.
void BM_NotifyAlone(benchmark::State& state) {
  static RTC::OutPortBase port("out");
  for (auto _ : state) port.notify();
  state.SetItemsProcessed(state.iterations());
}

void BM_PortPathNoTrace(benchmark::State& state) { runPortPath<ForwardOnly>(state); }
void BM_PortPathTrace(benchmark::State& state) { runPortPath<DirectInOut>(state); }

BENCHMARK(BM_PlainMutexCopy)->Threads(1)->Threads(2)->Threads(4)->Threads(8)->UseRealTime();
BENCHMARK(BM_PortPathNoTrace)->Threads(1)->Threads(2)->Threads(4)->Threads(8)->UseRealTime();
BENCHMARK(BM_PortPathTrace)->Threads(1)->Threads(2)->Threads(4)->Threads(8)->UseRealTime();
BENCHMARK(BM_NotifyAlone)->Threads(1)->Threads(2)->Threads(4)->Threads(8)->UseRealTime();

// An output stream on a file descriptor, for the report.
class FdStreamBuf : public std::streambuf {
 public:
  explicit FdStreamBuf(int fd) : m_fd(fd) { setp(m_buffer, m_buffer + sizeof m_buffer); }
  ~FdStreamBuf() override { sync(); }

 protected:
  int_type overflow(int_type ch) override {
    if (!flush()) return traits_type::eof();
    if (!traits_type::eq_int_type(ch, traits_type::eof())) {
      *pptr() = traits_type::to_char_type(ch);
      pbump(1);
    }
    return traits_type::not_eof(ch);
  }
  int sync() override { return flush() ? 0 : -1; }

 private:
  bool flush() {
    const char* p = pbase();
    while (p < pptr()) {
      const ssize_t n = ::write(m_fd, p, static_cast<std::size_t>(pptr() - p));
      if (n <= 0) return false;
      p += n;
    }
    setp(m_buffer, m_buffer + sizeof m_buffer);
    return true;
  }

  int m_fd;
  char m_buffer[4096];
};

// The console table, followed by the port-path/plain-copy ratios.
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  explicit RatioReporter(OutputOptions options) : ConsoleReporter(options) {}

  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    // Single runs where they are reported, else the means of repetitions
    // (--benchmark_report_aggregates_only).
    for (const Run& run : runs) {
      if (run.error_occurred) continue;
      const bool single = run.run_type == Run::RT_Iteration;
      if (!single && run.aggregate_name != "mean") continue;
      auto& entry = (single ? m_single : m_means)[{run.run_name.function_name, run.threads}];
      entry.first += run.GetAdjustedRealTime();
      entry.second += 1;
    }
  }

  void Finalize() override {
    std::ostream& out = GetOutputStream();
    out << "\nratio to BM_PlainMutexCopy (mean wall time per sample, same thread count)\n";
    for (const char* path : {"BM_PortPathNoTrace", "BM_PortPathTrace", "BM_NotifyAlone"}) {
      for (std::int64_t threads : {1, 2, 4, 8}) {
        const double plain = mean("BM_PlainMutexCopy", threads);
        const double port = mean(path, threads);
        if (plain <= 0 || port <= 0) continue;
        out << std::left << std::setw(20) << path << " threads:" << threads << "  " << std::fixed
            << std::setprecision(2) << port / plain << "x\n";
      }
    }
    out.flush();
    ConsoleReporter::Finalize();
  }

 private:
  using Times = std::map<std::pair<std::string, std::int64_t>, std::pair<double, int>>;

  double mean(const std::string& name, std::int64_t threads) const {
    for (const Times* times : {&m_single, &m_means}) {
      auto it = times->find({name, threads});
      if (it != times->end() && it->second.second > 0) return it->second.first / it->second.second;
    }
    return 0.0;
  }

  Times m_single;  // sum of the times of single runs, and their number
  Times m_means;   // the same for the means of repetitions
};

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;

  std::fflush(stdout);
  const int reportFd = dup(STDOUT_FILENO);
  char tracePath[] = "/tmp/port_write_bench-trace-XXXXXX";
  const int traceFd = mkstemp(tracePath);
  if (reportFd < 0 || traceFd < 0) {
    std::perror("port_write_bench: cannot set up the trace file");
    return 1;
  }
  unlink(tracePath);
  // Appending lets a truncation take effect for writes already under way.
  if (fcntl(traceFd, F_SETFL, O_APPEND) != 0 || dup2(traceFd, STDOUT_FILENO) < 0) {
    std::perror("port_write_bench: cannot redirect standard output");
    return 1;
  }
  g_traceFd = traceFd;

  int exitCode = 0;
  {
    FdStreamBuf reportBuf(reportFd);
    std::ostream report(&reportBuf);
    RatioReporter reporter(isatty(reportFd) == 1 ? benchmark::ConsoleReporter::OO_Defaults
                                                 : benchmark::ConsoleReporter::OO_Tabular);
    reporter.SetOutputStream(&report);
    reporter.SetErrorStream(&std::cerr);
    if (benchmark::RunSpecifiedBenchmarks(&reporter) == 0) exitCode = 1;
    report.flush();
  }
  benchmark::Shutdown();
  std::fflush(stdout);
  close(traceFd);
  close(reportFd);
  return exitCode;
}
