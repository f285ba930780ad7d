// Cost of reading a parameter on the data path: Param<double>::get() and
// Param<std::string>::get() against a plain mutex-protected copy of the
// same value, with 1, 2, 4 and 8 readers, while another thread sets a new
// value every millisecond (as an operator at the command line never could).
//
//   param_read_bench [--benchmark_filter=...] [--benchmark_repetitions=N]

#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <string>
#include <thread>

#include <tavrin/tavrin.h>

namespace {

// A component without a manager: parameters need none.
class Holder : public tavrin::Component {
 public:
  Holder()
      : Component(nullptr),
        gain(addParam<double>("gain", 2.0, "a factor")),
        device(addParam<std::string>("device", "/dev/ttyUSB0", "a path")) {}
  tavrin::Param<double>& gain;
  tavrin::Param<std::string>& device;
};

Holder& holder() {
  static Holder* h = new Holder;
  return *h;
}

// Sets both parameters every millisecond while a benchmark runs.
class Setter {
 public:
  Setter()
      : m_thread([this] {
          for (int i = 0; !m_stop; ++i) {
            holder().gain.set(i % 2 ? 2.0 : 3.0);
            holder().device.set(i % 2 ? "/dev/ttyUSB0" : "/dev/ttyUSB1");
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
          }
        }) {}
  ~Setter() {
    m_stop = true;
    m_thread.join();
  }

 private:
  std::atomic<bool> m_stop{false};
  std::thread m_thread;
};

std::mutex g_lock;
double g_gain = 2.0;
std::string g_device = "/dev/ttyUSB0";

void BM_ParamGetDouble(benchmark::State& state) {
  std::unique_ptr<Setter> setter;
  if (state.thread_index() == 0) setter = std::make_unique<Setter>();
  double sum = 0;
  for (auto _ : state) sum += holder().gain.get();
  benchmark::DoNotOptimize(sum);
}

void BM_MutexCopyDouble(benchmark::State& state) {
  double sum = 0;
  for (auto _ : state) {
    std::lock_guard<std::mutex> lock(g_lock);
    sum += g_gain;
  }
  benchmark::DoNotOptimize(sum);
}

void BM_ParamGetString(benchmark::State& state) {
  std::unique_ptr<Setter> setter;
  if (state.thread_index() == 0) setter = std::make_unique<Setter>();
  std::size_t sum = 0;
  for (auto _ : state) sum += holder().device.get().size();
  benchmark::DoNotOptimize(sum);
}

void BM_MutexCopyString(benchmark::State& state) {
  std::size_t sum = 0;
  for (auto _ : state) {
    std::string copy;
    {
      std::lock_guard<std::mutex> lock(g_lock);
      copy = g_device;
    }
    sum += copy.size();
  }
  benchmark::DoNotOptimize(sum);
}

BENCHMARK(BM_ParamGetDouble)->ThreadRange(1, 8)->UseRealTime();
BENCHMARK(BM_MutexCopyDouble)->ThreadRange(1, 8)->UseRealTime();
BENCHMARK(BM_ParamGetString)->ThreadRange(1, 8)->UseRealTime();
BENCHMARK(BM_MutexCopyString)->ThreadRange(1, 8)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
