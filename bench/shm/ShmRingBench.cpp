// The "SHM" ring between two processes, and the floor under it: a writer
// process and a reader process on two given CPUs (or one), paced at a rate
// or flat out. The reader waits as a connection's reading thread does
// (ShmRingReader::wait: a bounded spin while samples come close together,
// then the futex). The floor is a bare futex ping between the same CPUs:
// the writer stamps, bumps a word and wakes; the reader, asleep on the
// word, stamps on wake-up.
//
//   shm_ring_bench ring  RATE COUNT CPU_WRITER CPU_READER   (RATE 0: flat out)
//   shm_ring_bench futex RATE COUNT CPU_WRITER CPU_READER
//
// Prints one line: mode, rate, samples, throughput (samples/s between the
// first and the last arrival), one-way p50/p90/p99 in µs, and the reader
// process's CPU time as a share of one core over the run.

#include <sched.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "dataport/shm/ShmFutex.h"
#include "dataport/shm/ShmRingReader.h"
#include "dataport/shm/ShmRingWriter.h"
#include "dataport/shm/ShmSegment.h"

namespace {

std::uint64_t nowNs() {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<std::uint64_t>(ts.tv_sec) * 1000000000ULL + static_cast<std::uint64_t>(ts.tv_nsec);
}

void pin(int cpu) {
  if (cpu < 0) return;
  cpu_set_t set;
  CPU_ZERO(&set);
  CPU_SET(cpu, &set);
  sched_setaffinity(0, sizeof set, &set);
}

// Absolute-time pacing; 0: flat out.
void paceTo(std::uint64_t start, double rate, long i) {
  if (rate <= 0) return;
  const std::uint64_t due = start + static_cast<std::uint64_t>(i * 1e9 / rate);
  while (nowNs() + 60000 < due) {
    const std::uint64_t left = due - nowNs() - 50000;
    timespec ts{static_cast<time_t>(left / 1000000000ULL), static_cast<long>(left % 1000000000ULL)};
    nanosleep(&ts, nullptr);
  }
  while (nowNs() < due) {
  }
}

double cpuSeconds() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return u.ru_utime.tv_sec + u.ru_utime.tv_usec / 1e6 + u.ru_stime.tv_sec + u.ru_stime.tv_usec / 1e6;
}

void report(const char* mode, double rate, std::vector<std::uint64_t>& lat, std::uint64_t first,
            std::uint64_t last, double cpu) {
  std::sort(lat.begin(), lat.end());
  auto pct = [&](double p) {
    if (lat.empty()) return 0.0;
    std::size_t i = static_cast<std::size_t>(p * static_cast<double>(lat.size()));
    return lat[std::min(i, lat.size() - 1)] / 1000.0;
  };
  const double seconds = (last - first) / 1e9;
  std::printf("%s rate=%.0f samples=%zu throughput=%.0f p50=%.2f p90=%.2f p99=%.2f reader_cpu=%.1f%%\n",
              mode, rate, lat.size(), seconds > 0 ? (lat.size() - 1) / seconds : 0.0, pct(0.5),
              pct(0.9), pct(0.99), seconds > 0 ? 100.0 * cpu / seconds : 0.0);
}

int ring(double rate, long count, int cpuWriter, int cpuReader) {
  std::string reason;
  auto segment = RTC::ShmSegment::create(1 << 20, reason);
  if (!segment) {
    std::fprintf(stderr, "shm_ring_bench: %s\n", reason.c_str());
    return 1;
  }
  const std::string name = segment->name();
  const pid_t child = fork();
  if (child == 0) {
    pin(cpuWriter);
    auto opened = RTC::ShmSegment::open(name, reason);
    if (!opened) _exit(1);
    RTC::ShmRingWriter writer(opened->header(), opened->ring(), opened->capacity(), 4096);
    usleep(100000);
    const std::uint64_t start = nowNs();
    std::uint64_t dropped = 0;
    for (long i = 0; i < count; ++i) {
      paceTo(start, rate, i);
      std::uint64_t record[2] = {nowNs(), static_cast<std::uint64_t>(i)};
      writer.put(record, sizeof record, false, std::chrono::seconds(5), [] { return true; }, dropped);
    }
    writer.close();
    _exit(0);
  }
  pin(cpuReader);
  RTC::ShmRingReader reader(segment->header(), segment->ring(), segment->capacity());
  std::vector<std::uint64_t> lat;
  lat.reserve(static_cast<std::size_t>(count));
  std::vector<std::uint64_t> storage;
  std::string why;
  std::uint64_t first = 0, last = 0;
  long expect = 0;
  bool ordered = true;
  double cpuStart = 0;
  while (static_cast<long>(lat.size()) < count) {
    std::size_t length = 0;
    const auto take = reader.take(storage, length, why);
    if (take == RTC::ShmRingReader::Take::Sample) {
      const std::uint64_t now = nowNs();
      if (lat.empty()) {
        first = now;
        cpuStart = cpuSeconds();
      }
      last = now;
      lat.push_back(now - storage[0]);
      ordered = ordered && static_cast<long>(storage[1]) == expect++;
      continue;
    }
    if (take == RTC::ShmRingReader::Take::Corrupt) break;
    reader.wait(std::chrono::milliseconds(200));
  }
  const double cpu = cpuSeconds() - cpuStart;
  waitpid(child, nullptr, 0);
  report(ordered ? "ring" : "ring(OUT-OF-ORDER)", rate, lat, first, last, cpu);
  return 0;
}

struct FutexPage {
  std::atomic<std::uint32_t> word;
  std::atomic<std::uint32_t> done;
  std::atomic<std::uint64_t> stamp;
};

int futexPing(double rate, long count, int cpuWriter, int cpuReader) {
  auto* page = static_cast<FutexPage*>(
      mmap(nullptr, 4096, PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0));
  new (page) FutexPage{};
  const pid_t child = fork();
  if (child == 0) {
    pin(cpuWriter);
    usleep(100000);
    const std::uint64_t start = nowNs();
    for (long i = 0; i < count; ++i) {
      paceTo(start, rate, i);
      page->stamp.store(nowNs());
      page->word.fetch_add(1);
      RTC::ShmFutex::wakeAll(page->word);
    }
    usleep(100000);
    page->done.store(1);
    page->word.fetch_add(1);
    RTC::ShmFutex::wakeAll(page->word);
    _exit(0);
  }
  pin(cpuReader);
  std::vector<std::uint64_t> lat;
  std::uint32_t seen = 0;
  std::uint64_t first = 0, last = 0;
  double cpuStart = 0;
  while (static_cast<long>(lat.size()) < count) {
    RTC::ShmFutex::wait(page->word, seen, std::chrono::milliseconds(200));
    const std::uint32_t now32 = page->word.load();
    if (page->done.load()) break;
    if (now32 == seen) continue;
    const std::uint64_t now = nowNs();
    if (lat.empty()) {
      first = now;
      cpuStart = cpuSeconds();
    }
    last = now;
    lat.push_back(now - page->stamp.load());
    seen = now32;
  }
  const double cpu = cpuSeconds() - cpuStart;
  waitpid(child, nullptr, 0);
  report("futex", rate, lat, first, last, cpu);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 6) {
    std::fprintf(stderr, "usage: shm_ring_bench ring|futex RATE COUNT CPU_WRITER CPU_READER\n");
    return 2;
  }
  const std::string mode = argv[1];
  const double rate = std::atof(argv[2]);
  const long count = std::atol(argv[3]);
  const int cpuWriter = std::atoi(argv[4]);
  const int cpuReader = std::atoi(argv[5]);
  if (mode == "ring") return ring(rate, count, cpuWriter, cpuReader);
  if (mode == "futex") return futexPing(rate, count, cpuWriter, cpuReader);
  std::fprintf(stderr, "shm_ring_bench: unknown mode %s\n", mode.c_str());
  return 2;
}
