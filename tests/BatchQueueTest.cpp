// The batch connections' queueing policy on its own, with a transport of
// the test's that is no CORBA at all (samples are plain numbers): what a
// second transport gets from it. The transport keeps each batch it is
// handed until the test answers it, so the test decides when a call ends.

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>
#include <vector>

#include "OrbFixture.h"  // the counters come as a property list of Anys, which need the ORB
#include "middleware/connection/BatchQueue.h"

namespace {

using Clock = std::chrono::steady_clock;

// The sample of the write under way, as an output port gives it.
struct Source {
  long next = 0;
  void peek(long& sample) const { sample = next; }
};

// Holds the batch out until answer() is called, from the test's thread;
// the answer chains the next batch as a real transport's would.
class HeldTransport : public RTC::BatchTransport<long> {
 public:
  void start(Answer answer, const void*) override { m_answer = std::move(answer); }
  void send(std::vector<long>& batch) override {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_out.swap(batch);
    m_changed.notify_all();
  }
  bool onSendingThread() const override { return false; }
  void end() override {}

  // Answers the batch out with `outcome`; returns its samples.
  std::vector<long> answer(const RTC::PushResult& outcome = RTC::PushResult::sent()) {
    std::vector<long> batch;
    {
      std::unique_lock<std::mutex> lock(m_mutex);
      m_changed.wait_for(lock, std::chrono::seconds(10), [this] { return !m_out.empty(); });
      batch.swap(m_out);
    }
    std::vector<long> sent = batch;
    if (m_answer(outcome, batch)) send(batch);  // the next one goes out at once
    return sent;
  }
  bool holding() {
    std::lock_guard<std::mutex> lock(m_mutex);
    return !m_out.empty();
  }

 private:
  Answer m_answer;
  std::mutex m_mutex;
  std::condition_variable m_changed;
  std::vector<long> m_out;
};

class BatchQueueTest : public ::testing::Test {
 protected:
  void SetUp() override { orbtest::orb(); }

  std::shared_ptr<RTC::BatchQueue<long, Source>> make(long length, long batchMax,
                                                      bool dropOldest) {
    RTC::ConnectionSettings settings;
    settings.bufferLength = length;
    settings.batchMax = batchMax;
    settings.fullPolicy = dropOldest ? RTC::ConnectionSettings::FullPolicy::DropOldest
                                     : RTC::ConnectionSettings::FullPolicy::Block;
    RTC::PublisherContext context;
    context.connectorId = "test";
    auto transport = std::make_unique<HeldTransport>();
    m_transport = transport.get();
    return RTC::BatchQueue<long, Source>::create(m_source, settings, context, std::move(transport));
  }
  void write(RTC::BatchQueue<long, Source>& queue, long value) {
    m_source.next = value;
    queue.update();
  }
  static long long stat(const RTC::BatchQueue<long, Source>& queue, const std::string& name) {
    SDOPackage::NVList list;
    queue.reportStats(list);
    for (CORBA::ULong i = 0; i < list.length(); ++i) {
      if (std::string(list[i].name) != "connector.stats." + name) continue;
      const char* text = nullptr;
      list[i].value >>= text;
      return std::stoll(text);
    }
    return -1;
  }

  Source m_source;
  HeldTransport* m_transport = nullptr;
};

TEST_F(BatchQueueTest, WhatIsWrittenWhileABatchIsOutGoesInTheNextInOrder) {
  struct Case {
    long batchMax;
    std::vector<std::vector<long>> batches;
  };
  const std::vector<Case> cases{
      {1024, {{0}, {1, 2, 3, 4, 5, 6, 7, 8, 9}}},
      {4, {{0}, {1, 2, 3, 4}, {5, 6, 7, 8}, {9}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.batchMax);
    auto queue = make(64, c.batchMax, false);
    for (long i = 0; i < 10; ++i) write(*queue, i);  // the first goes out at once
    EXPECT_FALSE(queue->flush(Clock::now() + std::chrono::milliseconds(20)));
    std::vector<std::vector<long>> batches;
    while (m_transport->holding()) batches.push_back(m_transport->answer());
    EXPECT_EQ(batches, c.batches);
    EXPECT_TRUE(queue->flush(Clock::now()));
    EXPECT_EQ(stat(*queue, "sent"), 10);
    queue->stop();
  }
}

TEST_F(BatchQueueTest, AFullQueueBlocksTheWriterOrDropsTheOldest) {
  struct Case {
    bool dropOldest;
    std::vector<long> delivered;
    long long dropped;
  };
  const std::vector<Case> cases{{false, {0, 1, 2, 3, 4, 5}, 0}, {true, {0, 3, 4, 5}, 2}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.dropOldest ? "drop_oldest" : "block");
    auto queue = make(3, 16, c.dropOldest);
    for (long i = 0; i < 4; ++i) write(*queue, i);  // 0 out, 1..3 queued: full
    std::thread writer([&] {
      write(*queue, 4);
      write(*queue, 5);
    });
    if (c.dropOldest) {
      writer.join();  // it never waits
    } else {
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
      EXPECT_EQ(stat(*queue, "queued"), 3);  // the writer waits for room
    }
    std::vector<long> delivered;
    while (delivered.size() < c.delivered.size()) {
      const std::vector<long> batch = m_transport->answer();
      if (batch.empty()) break;
      delivered.insert(delivered.end(), batch.begin(), batch.end());
    }
    if (writer.joinable()) writer.join();
    while (m_transport->holding()) {
      const std::vector<long> batch = m_transport->answer();
      delivered.insert(delivered.end(), batch.begin(), batch.end());
    }
    EXPECT_EQ(delivered, c.delivered);
    EXPECT_EQ(stat(*queue, "dropped.queue_full"), c.dropped);
    EXPECT_TRUE(queue->flush(Clock::now()));
    queue->stop();
  }
}

TEST_F(BatchQueueTest, AFailedBatchCountsItsSamplesDropsTheQueueAndBacksOff) {
  auto queue = make(64, 1024, false);
  for (long i = 0; i < 5; ++i) write(*queue, i);
  RTC::PushResult failure;
  failure.outcome = RTC::PushResult::Outcome::Unreachable;
  failure.error = "TRANSIENT";
  EXPECT_EQ(m_transport->answer(failure), std::vector<long>{0});
  // Every sample written before is now accounted for, none sent.
  EXPECT_TRUE(queue->flush(Clock::now()));
  EXPECT_EQ(stat(*queue, "may_be_lost"), 1);
  EXPECT_EQ(stat(*queue, "dropped.failed"), 4);
  write(*queue, 5);  // backing off: skipped, nothing goes out
  EXPECT_FALSE(m_transport->holding());
  EXPECT_EQ(stat(*queue, "skipped.backing_off"), 1);
  EXPECT_EQ(stat(*queue, "sent"), 0);
  queue->stop();
}

TEST_F(BatchQueueTest, StopSendsWhatIsQueuedThenRefusesWrites) {
  auto queue = make(64, 1024, false);
  for (long i = 0; i < 4; ++i) write(*queue, i);
  std::vector<long> delivered;
  std::thread answering([&] {
    for (int calls = 0; calls < 2; ++calls) {
      const std::vector<long> batch = m_transport->answer();
      delivered.insert(delivered.end(), batch.begin(), batch.end());
    }
  });
  queue->stop();  // returns once both calls have been answered
  answering.join();
  EXPECT_EQ(delivered, (std::vector<long>{0, 1, 2, 3}));
  write(*queue, 9);
  EXPECT_FALSE(m_transport->holding());
  EXPECT_EQ(stat(*queue, "dropped.stopped"), 1);
}

}  // namespace
