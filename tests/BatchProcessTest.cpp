// Batch connections across processes, with real TavrinComp processes and a
// private naming service: order and count through a relay with concurrent
// writers, trace lines that survive SIGKILL, a subscriber killed
// mid-stream and a batch over the message limit.

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <thread>

#include "BatchSupport.h"
#include "ConnectSupport.h"
#include "FaultSupport.h"
#include "OrbFixture.h"
#include "ProcessFixture.h"

namespace {

using batchtest::RecordingBatchSink;

// The closing newline is part of the pattern, so a line cut off halfway by a kill does not count
// as a trace line.
constexpr char kTraceLine[] = "callback DirectInOut called\n";

// Counts complete trace lines in a process's captured output. The tests expect one line per
// sample, so the result is compared directly with the number of samples sent.
std::size_t traceLines(const std::string& text) {
  std::size_t n = 0;
  for (std::size_t at = text.find(kTraceLine); at != std::string::npos;
       at = text.find(kTraceLine, at + 1))
    ++n;
  return n;
}

CORBA::Any anyOf(const RTC::TimedLongSeq& seq) {
  CORBA::Any any;
  any <<= seq;
  return any;
}

// Sinks are reference-counted servants that the ORB may still be calling, so the fixture keeps
// plain pointers and gives them up through retire() rather than delete.
class BatchProcessTest : public fault::ComponentTest {
 protected:
  void TearDown() override {
    // retire() first lets go any call held inside the sink, then deactivates it and drops the
    // creator's reference. The pointers must not be used afterwards.
    for (RecordingBatchSink* s : m_batchSinks) RecordingBatchSink::retire(s);
    fault::ComponentTest::TearDown();
  }
  // The fixture keeps ownership: a test uses the returned sink but must neither delete nor retire
  // it, or TearDown would retire it a second time.
  RecordingBatchSink* newBatchSink() {
    m_batchSinks.push_back(new RecordingBatchSink);
    return m_batchSinks.back();
  }
  std::vector<RecordingBatchSink*> m_batchSinks;
};

TEST_F(BatchProcessTest, FourWritersThroughARelayArriveWholeAndInOrder) {
  RTC::RTObject_var rtc;
  proc::Process comp = startComponent("relay", rtc);
  ASSERT_FALSE(CORBA::is_nil(rtc)) << comp.err();
  RTC::PortService_var out = conn::findPort(rtc, "out");
  RTC::InPortAnyBatch_var in =
      batchtest::openBatchInPort(RTC::PortService_var(conn::findPort(rtc, "in")));
  ASSERT_FALSE(CORBA::is_nil(in));
  RecordingBatchSink* sink = newBatchSink();
  const std::string id = batchtest::subscribeBatch(out, sink->ref());
  ASSERT_FALSE(id.empty());

  constexpr int kWriters = 4;
  constexpr long kBatches = 20;
  constexpr long kBatch = 100;
  std::vector<std::thread> writers;
  // An exception leaving a std::thread function would end the whole test program, so writers catch
  // CORBA errors and count them here for the check after the join.
  std::atomic<int> failures{0};
  for (int w = 0; w < kWriters; ++w)
    writers.emplace_back([&, w] {
      for (long b = 0; b < kBatches; ++b) {
        try {
          // Each value encodes its writer and position: writer 2, batch 3 starts at 2 * 100000 + 3
          // * 100 = 200300. A writer sends only 2000 values, so its range never reaches the next
          // writer's.
          in->put_batch(anyOf(batchtest::batchOf(w * 100000 + b * kBatch, kBatch)));
        } catch (const CORBA::Exception&) {
          ++failures;
        }
      }
    });
  for (auto& t : writers) t.join();
  ASSERT_EQ(failures.load(), 0);

  const std::size_t total = kWriters * kBatches * kBatch;
  // Waiting for at least 8000 samples, then comparing for equality, lets a surplus seen by then
  // show up as a failure instead of a timeout.
  ASSERT_TRUE(proc::waitUntil([&] { return sink->data().size() >= total; }));
  const std::vector<long> got = sink->data();
  EXPECT_EQ(got.size(), total);
  std::vector<long> next(kWriters, 0);
  // Writers may interleave, but each one's values must count up from 0 without gaps: 200300 is
  // accepted only as writer 2's sample number 300. A lost or repeated sample shifts the counter
  // and fails the later ones too.
  for (long v : got) EXPECT_EQ(v % 100000, next[v / 100000]++) << "writer " << v / 100000;
  // Samples that came in together went on together: far fewer calls than
  // samples (a batch may be split where another writer's call picks up
  // part of it).
  EXPECT_LT(sink->calls().size(), total / 10);
  EXPECT_EQ(traceLines(comp.out()), total);
  EXPECT_EQ(batchtest::stat(out, id, "sent"), static_cast<long long>(total));
}

TEST_F(BatchProcessTest, SigkillAfterReturnedCallsLosesNoTraceLine) {
  RTC::RTObject_var rtc;
  proc::Process comp = startComponent("traced", rtc);
  ASSERT_FALSE(CORBA::is_nil(rtc)) << comp.err();
  RTC::PortService_var inPort = conn::findPort(rtc, "in");
  RTC::InPortAnyBatch_var batch = batchtest::openBatchInPort(inPort);
  RTC::InPortAny_var one = conn::openInPort(inPort);
  ASSERT_FALSE(CORBA::is_nil(batch));
  ASSERT_FALSE(CORBA::is_nil(one));
  for (long b = 0; b < 3; ++b) batch->put_batch(anyOf(batchtest::batchOf(b * 100, 100)));
  for (int i = 0; i < 5; ++i) one->put(conn::sample(1, 0, i));
  // Standard output is a file: nothing may wait in a buffer for shut-down.
  EXPECT_EQ(traceLines(comp.out()), 305u);
  comp.signal(SIGKILL);
  comp.wait();
  EXPECT_EQ(traceLines(comp.out()), 305u);
}

TEST_F(BatchProcessTest, ASubscriberKilledMidStreamIsReportedToTheSample) {
  RTC::RTObject_var relay;
  proc::Process comp0 = startComponent("relay", relay);
  ASSERT_FALSE(CORBA::is_nil(relay)) << comp0.err();
  RTC::RTObject_var victim;
  proc::Process comp1 = startComponent("victim", victim, {}, "Tavrin1.rtc");
  ASSERT_FALSE(CORBA::is_nil(victim)) << comp1.err();

  RTC::PortService_var out = conn::findPort(relay, "out");
  RTC::InPortAnyBatch_var victimIn =
      batchtest::openBatchInPort(RTC::PortService_var(conn::findPort(victim, "in")));
  ASSERT_FALSE(CORBA::is_nil(victimIn));
  const std::string id = batchtest::subscribeBatch(out, victimIn);
  ASSERT_FALSE(id.empty());
  RTC::InPortAnyBatch_var in =
      batchtest::openBatchInPort(RTC::PortService_var(conn::findPort(relay, "in")));
  ASSERT_FALSE(CORBA::is_nil(in));

  // The writer goes on for a number of batches after the kill, so that the
  // relay has calls to make to the dead peer however fast the machine
  // delivered what came before.
  constexpr long kBatch = 50;
  constexpr long kBatchesAfterKill = 40;
  std::atomic<long> sent{0};
  std::atomic<bool> killed{false};
  std::thread writer([&] {
    long after = 0;
    for (long b = 0; after < kBatchesAfterKill; ++b) {
      const bool wasKilled = killed.load();
      in->put_batch(anyOf(batchtest::batchOf(b * kBatch, kBatch)));
      sent += kBatch;
      if (wasKilled) ++after;
    }
  });
  ASSERT_TRUE(proc::waitUntil([&] { return traceLines(comp1.out()) >= 2000; }));
  comp1.signal(SIGKILL);
  comp1.wait();
  killed = true;
  writer.join();
  const long total = sent.load();
  const long long received = static_cast<long long>(traceLines(comp1.out()));

  auto stat = [&](const char* key) { return batchtest::stat(out, id, key); };
  auto accounted = [&] {
    return stat("sent") + stat("may_be_lost") + stat("dropped.failed") +
           stat("skipped.backing_off") + stat("dropped.queue_full") + stat("dropped.stopped") +
           stat("queued");
  };
  // The relay's put_batch returns before its onward call is answered: the
  // call out to the killed peer is counted once it has failed.
  proc::waitUntil([&] { return accounted() == total; });
  const long long delivered = stat("sent");
  const long long mayBeLost = stat("may_be_lost");
  // What the relay counts as delivered arrived; what arrived beyond that
  // is within what it reported as possibly lost.
  EXPECT_LE(delivered, received);
  EXPECT_LE(received, delivered + mayBeLost);
  EXPECT_GE(stat("failed_calls"), 1);
  // Every sample written into the relay is accounted for.
  EXPECT_EQ(accounted(), total);
  EXPECT_EQ(traceLines(comp0.out()), static_cast<std::size_t>(total));
}

TEST_F(BatchProcessTest, ABatchOverTheMessageLimitIsRefusedAndTheProcessGoesOn) {
  RTC::RTObject_var rtc;
  proc::Process comp = startComponent("limit", rtc);
  ASSERT_FALSE(CORBA::is_nil(rtc)) << comp.err();
  RTC::PortService_var inPort = conn::findPort(rtc, "in");
  RTC::InPortAnyBatch_var batch = batchtest::openBatchInPort(inPort);
  ASSERT_FALSE(CORBA::is_nil(batch));
  // 12 bytes a sample: well over the 1 MiB default limit.
  EXPECT_THROW(batch->put_batch(anyOf(batchtest::batchOf(0, 100000))), CORBA::SystemException);
  // The same reference is used again after the refusal. Exactly three lines then show that no
  // sample of the refused batch reached the callback.
  batch->put_batch(anyOf(batchtest::batchOf(0, 3)));
  EXPECT_EQ(traceLines(comp.out()), 3u);
  EXPECT_TRUE(comp.running());
}

}  // namespace
