#include "middleware/trace/WriteBatch.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <memory>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "PortTestSupport.h"
#include "dataport/port/OutPort.h"
#include "dataport/buffer/RingBuffer.h"
#include "middleware/trace/TraceOutput.h"

namespace {

using porttest::sample;

// Standard output goes into a temporary file for the life of the object.
class CapturedStdout {
 public:
  CapturedStdout() : m_file(std::tmpfile()) {
    std::fflush(stdout);
    m_saved = ::dup(STDOUT_FILENO);
    ::dup2(::fileno(m_file), STDOUT_FILENO);
  }
  ~CapturedStdout() {
    ::dup2(m_saved, STDOUT_FILENO);
    ::close(m_saved);
    std::fclose(m_file);
  }
  std::string text() const {
    std::string all;
    char chunk[4096];
    for (off_t at = 0;;) {
      const ssize_t n = ::pread(::fileno(m_file), chunk, sizeof chunk, at);
      if (n <= 0) return all;
      all.append(chunk, static_cast<std::size_t>(n));
      at += n;
    }
  }

 private:
  std::FILE* m_file;
  int m_saved;
};

// Trace texts written inside one batch come out whole, in order, only when
// it closes: repeats, alternations and a buffer reused with other contents.
TEST(WriteBatch, TraceOutputComesOutAtCloseExactlyAsWritten) {
  struct Case {
    const char* name;
    std::vector<std::string> texts;
  };
  const std::vector<Case> cases = {
      {"one line many times", std::vector<std::string>(1000, "callback DirectInOut called\n")},
      {"alternating", {"a\n", "b\n", "a\n", "a\n", "b\n", "b\n", "b\n"}},
      {"same size, other text", {"xy\n", "xy\n", "zw\n", "zw\n", "xy\n"}},
      {"empty texts between", {"a\n", "", "a\n", "", "", "a\n"}},
      {"a repeat count past doubling", std::vector<std::string>(1025, "q\n")},
  };
  for (const Case& c : cases) {
    CapturedStdout out;
    std::string expected;
    {
      RTC::WriteBatch batch;
      // One reused buffer, as a caller that formats into a scratch area.
      char scratch[64];
      for (const std::string& text : c.texts) {
        text.copy(scratch, text.size());
        RTC::TraceOutput::write(scratch, text.size());
        expected += text;
      }
      EXPECT_EQ(out.text(), "") << c.name;
      batch.close();
    }
    EXPECT_EQ(out.text(), expected) << c.name;
  }
}

// The held-back samples go on before the batch's trace output is written,
// and the output is written even when sending them throws.
TEST(WriteBatch, FlushesRunBeforeTheOutputWhichIsWrittenEvenWhenOneThrows) {
  struct Probe : RTC::BatchFlush {
    Probe(const CapturedStdout& out, bool fail) : m_out(out), m_fail(fail) {}
    void flushBatch() override {
      seenAtFlush = m_out.text();
      if (m_fail) throw std::runtime_error("send failed");
    }
    std::string seenAtFlush = "not run";
    const CapturedStdout& m_out;
    bool m_fail;
  };
  for (const bool fail : {false, true}) {
    CapturedStdout out;
    auto probe = std::make_shared<Probe>(out, fail);
    RTC::WriteBatch batch;
    RTC::TraceOutput::write("line\n", 5);
    batch.deferFlush(probe.get(), probe);
    if (fail) {
      EXPECT_THROW(batch.close(), std::runtime_error);
    } else {
      batch.close();
    }
    EXPECT_EQ(probe->seenAtFlush, "") << "fail=" << fail;
    EXPECT_EQ(out.text(), "line\n") << "fail=" << fail;
  }
}

// A batch's large output is written while its flushes send, by the trace
// writer or, when that is busy with another batch's, by the closing thread
// itself: either way it is all out, once, whole and in order when close()
// returns, also when a flush throws, with several threads closing at once.
TEST(WriteBatch, LargeOutputIsOutWhenCloseReturnsWhileFlushesRunBesideIt) {
  struct Send : RTC::BatchFlush {
    Send(bool slow, bool fail) : m_slow(slow), m_fail(fail) {}
    void flushBatch() override {
      // A slow send leaves the writer time to be under way meanwhile; a
      // quick one returns long before the text can be out.
      if (m_slow) std::this_thread::sleep_for(std::chrono::microseconds(200));
      if (m_fail) throw std::runtime_error("send failed");
    }
    bool m_slow;
    bool m_fail;
  };
  constexpr int kLines = 1500;  // about 20 KiB a batch
  constexpr int kBatches = 30;
  for (const int threads : {1, 4}) {
    CapturedStdout out;
    std::vector<std::thread> closers;
    std::atomic<int> outOfTime{0};
    for (int t = 0; t < threads; ++t) {
      closers.emplace_back([&out, &outOfTime, t, threads] {
        for (int b = 0; b < kBatches; ++b) {
          auto send = std::make_shared<Send>(b % 2 == 0, b % 3 == 2);
          RTC::WriteBatch batch;
          for (int l = 0; l < kLines; ++l) {
            const std::string line =
                "closer " + std::to_string(t) + " line " + std::to_string(b * kLines + l) + "\n";
            RTC::TraceOutput::write(line.data(), line.size());
          }
          batch.deferFlush(send.get(), send);
          try {
            batch.close();
          } catch (const std::runtime_error&) {
          }
          // Alone, this batch's last line is already in the file.
          if (threads == 1) {
            const std::string text = out.text();
            const std::string last =
                "line " + std::to_string(b * kLines + kLines - 1) + "\n";
            if (text.size() < last.size() ||
                text.compare(text.size() - last.size(), last.size(), last) != 0)
              ++outOfTime;
          }
        }
      });
    }
    for (auto& c : closers) c.join();
    EXPECT_EQ(outOfTime.load(), 0) << threads << " threads";

    std::vector<int> next(threads, 0);
    std::istringstream lines(out.text());
    int bad = 0;
    for (std::string line; std::getline(lines, line);) {
      int t = -1, n = -1;
      if (std::sscanf(line.c_str(), "closer %d line %d", &t, &n) != 2 || t < 0 ||
          t >= threads || n != next[t]) {
        if (++bad <= 3) ADD_FAILURE() << "line out of place or cut: \"" << line << "\"";
        continue;
      }
      ++next[t];
    }
    EXPECT_EQ(bad, 0) << threads << " threads";
    for (int t = 0; t < threads; ++t) EXPECT_EQ(next[t], kBatches * kLines) << t;
  }
}

// Inside a batch the subscriber list is not taken anew per write, yet a
// subscriber attached during the batch gets the writes after its attach,
// and one detached during it gets none after its detach.
TEST(WriteBatch, SubscribersThatComeAndGoDuringABatchAreSeenAtOnce) {
  RTC::TimedLong bound = sample(0);
  RTC::OutPort<RTC::TimedLong, RTC::RingBuffer> port("out", bound, 8);
  auto first = std::make_shared<porttest::CountingPublisher>();
  auto second = std::make_shared<porttest::CountingPublisher>();
  port.attach(first);

  RTC::WriteBatch batch;
  port.write(sample(1));
  port.write(sample(2));
  port.attach(second);
  port.write(sample(3));
  EXPECT_EQ(port.detach(first.get()), first);
  port.write(sample(4));
  port.write(sample(5));
  batch.close();
  port.write(sample(6));

  EXPECT_EQ(first->updates(), 3);
  EXPECT_EQ(second->updates(), 4);
}

// Writers inside batches while another thread attaches and detaches
// subscribers: a subscriber attached throughout sees every write, and each
// one that came and went saw no more writes than were made.
TEST(WriteBatch, BatchesOnSeveralThreadsMeetSubscribersComingAndGoing) {
  RTC::TimedLong bound = sample(0);
  RTC::OutPort<RTC::TimedLong, RTC::RingBuffer> port("out", bound, 8);
  auto steady = std::make_shared<porttest::CountingPublisher>();
  port.attach(steady);

  constexpr int kWriters = 3;
  constexpr int kBatches = 200;
  constexpr int kPerBatch = 50;
  std::atomic<bool> writing{true};
  std::vector<std::shared_ptr<porttest::CountingPublisher>> passing;
  std::thread churn([&] {
    while (writing.load()) {
      auto p = std::make_shared<porttest::CountingPublisher>();
      port.attach(p);
      std::this_thread::yield();
      port.detach(p.get());
      passing.push_back(p);
    }
  });
  std::vector<std::thread> writers;
  for (int w = 0; w < kWriters; ++w) {
    writers.emplace_back([&port, w] {
      for (int b = 0; b < kBatches; ++b) {
        RTC::WriteBatch batch;
        for (int i = 0; i < kPerBatch; ++i) port.write(sample(w * 1000000 + b * 1000 + i));
        batch.close();
      }
    });
  }
  for (auto& t : writers) t.join();
  writing.store(false);
  churn.join();

  constexpr int kWrites = kWriters * kBatches * kPerBatch;
  EXPECT_EQ(steady->updates(), kWrites);
  for (const auto& p : passing) EXPECT_LE(p->updates(), kWrites);
}

}  // namespace
