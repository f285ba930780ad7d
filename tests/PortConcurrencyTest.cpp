// Several writers and readers on one port at once. Each sample encodes its
// value three times (see porttest::sample), so a torn copy is detectable,
// and each value is written once, so a value taken twice is detectable.

#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "PortTestSupport.h"
#include "component/DirectInOut.h"
#include "dataport/port/InPort.h"
#include "dataport/port/OutPort.h"
#include "dataport/buffer/RingBuffer.h"

namespace {

using RTC::TimedLong;
using porttest::sample;

constexpr int kWriters = 4;
constexpr int kReaders = 4;
constexpr int kPerWriter = 20000;
// Comes to 80000, and valueOf() fills 1 to 80000 without gaps or overlap: writer 0 ends at 20000
// and writer 1 begins at 1 * 20000 + 0 + 1 = 20001. Zero is left out, so it can stand for a port
// nobody has written yet.
constexpr int kTotal = kWriters * kPerWriter;

// Values 1 .. kTotal, each written by exactly one writer.
std::int32_t valueOf(int writer, int i) { return writer * kPerWriter + i + 1; }

struct ReaderLog {
  std::vector<std::int32_t> taken;  // values read() reported as fresh
  int torn = 0;                     // samples that were not whole
  int foreign = 0;                  // values nobody wrote
};

// The caller passes the same set and counter for each reader's log, so a value taken by two
// different readers shows up as well as one taken twice by the same reader.
void check(const ReaderLog& log, std::int32_t lowest, std::set<std::int32_t>* takenOnce,
           int* takenTwice) {
  EXPECT_EQ(log.torn, 0);
  EXPECT_EQ(log.foreign, 0);
  for (std::int32_t v : log.taken) {
    if (v < lowest || v > kTotal) continue;  // counted as foreign already
    if (!takenOnce->insert(v).second) ++*takenTwice;
  }
}

// `lowest` is 0 where the all-zero sample of construction may be seen (it is
// not of the written form), 1 where only written samples may.
void inspect(const TimedLong& v, std::int32_t lowest, ReaderLog& log) {
  // The zero sample has nsec 0, while isWhole() wants ~0 there, so without this exception it would
  // count as torn.
  const bool initial = lowest == 0 && v == porttest::zeroSample();
  if (!initial && !porttest::isWhole(v)) ++log.torn;
  if (v.data < lowest || v.data > kTotal) ++log.foreign;
}

template <class WriteFn>
std::vector<std::thread> startWriters(WriteFn write) {
  std::vector<std::thread> writers;
  for (int w = 0; w < kWriters; ++w) {
    // `w` is copied because the loop changes it while the thread runs; whatever `write` refers to
    // must outlive the join.
    writers.emplace_back([w, write] {
      for (int i = 0; i < kPerWriter; ++i) write(sample(valueOf(w, i)));
    });
  }
  return writers;
}

// Readers that take from an output port until the writers are done and
// nothing fresh is left, checking each sample, and peeking in between.
template <class Port, class PeekFn>
std::vector<std::thread> startTakers(Port& port, std::atomic<bool>& writersDone,
                                     std::vector<ReaderLog>& logs, PeekFn peekOther) {
  std::vector<std::thread> readers;
  for (int r = 0; r < kReaders; ++r) {
    readers.emplace_back([&port, &writersDone, &log = logs[static_cast<std::size_t>(r)], peekOther] {
      for (;;) {
        // Loaded before the read: if it was already true, a failed read means nothing more can
        // arrive. Loaded afterwards, a sample written between the failed read and the load could
        // be left behind.
        const bool done = writersDone.load();
        // Whole but with data 0, which inspect() counts as foreign when `lowest` is 1, so a read()
        // that returns true without filling `v` is noticed.
        TimedLong v = sample(0);
        if (port.read(v)) {
          inspect(v, 1, log);
          log.taken.push_back(v.data);
        } else if (done) {
          break;
        }
        TimedLong seen;
        port.peek(seen);
        // Not added to `taken`, since a peek may show a sample that some reader also takes.
        inspect(seen, 0, log);
        peekOther(log);
      }
    });
  }
  return readers;
}

void joinAll(std::vector<std::thread>& threads) {
  for (auto& t : threads) t.join();
}

TEST(PortConcurrency, OutPortReadersTakeEachSampleAtMostOnceAndWhole) {
  TimedLong bound;
  // Eight slots for 80000 samples, so the test does not ask that every value is taken, only that
  // none is taken twice.
  RTC::OutPort<TimedLong, RTC::RingBuffer> port("out", bound, 8);
  auto publisher = std::make_shared<porttest::CountingPublisher>();
  port.attach(publisher);
  port.setReadBlocking(true);
  port.setReadTimeout(500);
  port.setPollInterval(20);

  std::atomic<bool> writersDone{false};
  // Separate from writersDone so that the settings keep changing until the last reader has left.
  std::atomic<bool> tunerStop{false};
  std::vector<ReaderLog> logs(kReaders);
  auto readers = startTakers(port, writersDone, logs, [](ReaderLog&) {});
  // Settings change while readers wait on them.
  std::thread tuner([&] {
    for (std::int64_t i = 0; !tunerStop.load(); ++i) {
      // The periods 2 and 3 give all four pairs of settings within the first four passes: 10/200,
      // 30/800, 10/800, 30/200.
      port.setPollInterval(i % 2 == 0 ? 10 : 30);
      port.setReadTimeout(i % 3 == 0 ? 200 : 800);
      std::this_thread::yield();
    }
  });
  auto writers = startWriters([&port](const TimedLong& v) { EXPECT_TRUE(port.write(v)); });
  joinAll(writers);
  // Set after the writers are joined, because readers take it to mean that no write is still to
  // come.
  writersDone.store(true);
  joinAll(readers);
  tunerStop.store(true);
  tuner.join();

  std::set<std::int32_t> takenOnce;
  int takenTwice = 0;
  for (const ReaderLog& log : logs) check(log, 1, &takenOnce, &takenTwice);
  EXPECT_EQ(takenTwice, 0);
  // Readers that took nothing at all would otherwise pass the duplicate check.
  EXPECT_FALSE(takenOnce.empty());
  EXPECT_TRUE(port.isEmpty()) << "the last sample was left behind";
  EXPECT_EQ(publisher->updates(), kTotal);
  port.detach(publisher.get());
}

TEST(PortConcurrency, InPortReadersSeeOnlyWholeWrittenSamples) {
  TimedLong bound;
  RTC::InPort<TimedLong, RTC::RingBuffer> port("in", bound, 64);
  std::atomic<bool> writersDone{false};
  std::vector<ReaderLog> logs(kReaders);
  std::vector<std::thread> readers;
  for (int r = 0; r < kReaders; ++r) {
    readers.emplace_back([&, r] {
      ReaderLog& log = logs[static_cast<std::size_t>(r)];
      while (!writersDone.load()) {
        TimedLong v;
        // Unlike the output port's read(), this one must report success even before the first
        // write and for a sample seen before, so duplicates are not checked.
        EXPECT_TRUE(port.read(v));
        inspect(v, 0, log);
        port.peek(v);
        inspect(v, 0, log);
      }
    });
  }
  auto writers = startWriters([&port](const TimedLong& v) { EXPECT_TRUE(port.write(v)); });
  joinAll(writers);
  writersDone.store(true);
  joinAll(readers);
  for (const ReaderLog& log : logs) {
    EXPECT_EQ(log.torn, 0);
    EXPECT_EQ(log.foreign, 0);
  }
}

TEST(PortConcurrency, ThroughDirectInOutEverySampleIsTracedForwardedAndTakenOnce) {
  TimedLong inValue;
  RTC::InPort<TimedLong, RTC::RingBuffer> in("in", inValue, 64);
  TimedLong outValue;
  RTC::OutPort<TimedLong, RTC::RingBuffer> out("out", outValue, 8);
  DirectInOut<TimedLong> forward(out);
  in.setOnWrite(&forward);
  auto publisher = std::make_shared<porttest::CountingPublisher>();
  out.attach(publisher);

  std::atomic<bool> writersDone{false};
  std::vector<ReaderLog> logs(kReaders);
  std::string text;
  {
    // Lives from before the threads start until after they are joined, and ends with this block so
    // that failure messages below go to the real output.
    porttest::StdoutCapture capture;
    auto readers = startTakers(out, writersDone, logs, [&in](ReaderLog& log) {
      TimedLong v;
      in.peek(v);
      inspect(v, 0, log);
    });
    auto writers = startWriters([&in](const TimedLong& v) { in.write(v); });
    joinAll(writers);
    writersDone.store(true);
    joinAll(readers);
    text = capture.text();
  }

  std::set<std::int32_t> takenOnce;
  int takenTwice = 0;
  for (const ReaderLog& log : logs) check(log, 1, &takenOnce, &takenTwice);
  EXPECT_EQ(takenTwice, 0);
  EXPECT_FALSE(takenOnce.empty());
  EXPECT_EQ(publisher->updates(), kTotal);
  const porttest::LineCount lines = porttest::countLines(text, "callback DirectInOut called");
  // Both counts are needed: two lines run together lower `matching`, while stray extra output
  // raises `total`.
  EXPECT_EQ(lines.matching, static_cast<std::size_t>(kTotal)) << "lines lost or torn";
  EXPECT_EQ(lines.total, static_cast<std::size_t>(kTotal));
  out.detach(publisher.get());
}

}  // namespace
