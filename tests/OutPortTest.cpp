/*
 * Exercises the out-port as a buffer with hooks around it: each test builds a fixture whose port
 * has length 8 and a publisher that counts notifications, then writes or reads and checks the
 * return value, the variable read into and the count. Ordinary cases run on the ring. Cases about
 * waiting and fullness mostly use a probe buffer, which a test can declare full and which counts
 * how often it was tested for being full or empty. Those counts tell a second thread that a read
 * or write is already waiting, so that it ends a wait that has really begun.
 */
#include "dataport/port/OutPort.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <limits>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "PortTestSupport.h"
#include "dataport/buffer/RingBuffer.h"

namespace {

using RTC::TimedLong;
using porttest::sample;
using Port = RTC::OutPort<TimedLong, RTC::RingBuffer>;
using ProbePort = RTC::OutPort<TimedLong, porttest::ProbeBuffer>;

// As a time-out this sets no limit, so a wait that uses it has to be ended from another thread or
// the test hangs.
constexpr std::int64_t kNoLimit = -1;
// The largest limit that can be set: adding it to a positive clock reading in 64 bits would
// overflow.
constexpr std::int64_t kHuge = std::numeric_limits<std::int64_t>::max();

// A port with a counting publisher attached.
template <class P>
struct Fixture {
  // Declared before the port because members are initialised in this order and the port's
  // constructor takes it.
  TimedLong bound = sample(-1);
  P port{"out", bound, 8};
  // Shared with the port, so the fixture can still read the count after attaching it.
  std::shared_ptr<porttest::CountingPublisher> publisher =
      std::make_shared<porttest::CountingPublisher>();
  Fixture() { port.attach(publisher); }
  int notified() const { return publisher->updates(); }
};

class BeforeReadCounter : public RTC::OnBeforeRead<TimedLong> {
 public:
  void operator()() override { calls.fetch_add(1); }
  std::atomic<int> calls{0};
};

TEST(OutPort, NewPortHasNothingToRead) {
  Fixture<Port> f;
  EXPECT_STREQ(f.port.name(), "out");
  EXPECT_EQ(f.port.length(), 8);
  TimedLong out = sample(42);
  EXPECT_FALSE(f.port.read(out));
  // A refused read leaves the caller's variable alone; the 42 would be gone if an empty slot had
  // been copied out.
  EXPECT_EQ(out, sample(42));
  EXPECT_EQ(f.notified(), 0);
}

TEST(OutPort, WriteNotifiesOnceAndReadTakesTheSampleOnce) {
  Fixture<Port> f;
  EXPECT_TRUE(f.port.write(sample(1)));
  EXPECT_EQ(f.notified(), 1);
  TimedLong out = sample(0);
  EXPECT_TRUE(f.port.read(out));
  EXPECT_EQ(out, sample(1));
  // Reset first, or the 1 left by the read above would hide a second delivery of the same sample.
  out = sample(42);
  EXPECT_FALSE(f.port.read(out));
  EXPECT_EQ(out, sample(42));
  EXPECT_EQ(f.bound, sample(-1)) << "the bound variable is not the port's to touch";
}

TEST(OutPort, ReadYieldsOnlyTheNewestOfSeveralWrites) {
  Fixture<Port> f;
  f.port.write(sample(1));
  f.port.write(sample(2));
  TimedLong out;
  // One read takes the 2 and uses up the 1 as well: the next read finds nothing instead of going
  // back to the older sample.
  EXPECT_TRUE(f.port.read(out));
  EXPECT_EQ(out, sample(2));
  EXPECT_FALSE(f.port.read(out));
  EXPECT_EQ(f.notified(), 2);
}

TEST(OutPort, NineWritesIntoEightSlotsDeliverTheNinth) {
  Fixture<Port> f;
  // One write more than the length: none is refused, so the ninth has to displace an older sample.
  for (int i = 1; i <= 9; ++i) EXPECT_TRUE(f.port.write(sample(i)));
  TimedLong out;
  EXPECT_TRUE(f.port.read(out));
  EXPECT_EQ(out, sample(9));
  EXPECT_EQ(f.notified(), 9);
}

TEST(OutPort, CallsThroughTheBufferInterfaceReachThePort) {
  Fixture<Port> f;
  // Goes through a base reference to show that the port overrides read and write and doesn't
  // merely hide them.
  RTC::BufferBase<TimedLong>& buffer = f.port;
  TimedLong out = sample(42);
  EXPECT_FALSE(buffer.read(out)) << "the port's read, not the ring's";
  EXPECT_TRUE(buffer.write(sample(3)));
  EXPECT_EQ(f.notified(), 1);
  EXPECT_TRUE(buffer.read(out));
  EXPECT_EQ(out, sample(3));
}

TEST(OutPort, EmptyReadDeliversTheBufferEmptySample) {
  Fixture<Port> f;
  struct Fallback : RTC::OnBufferEmpty<TimedLong> {
    TimedLong operator()() override { return sample(-7); }
  } fallback;
  f.port.setOnBufferEmpty(&fallback);
  TimedLong out = sample(42);
  // The result stays false although the variable is filled, so a caller can still tell the
  // substitute -7 from a written sample.
  EXPECT_FALSE(f.port.read(out));
  EXPECT_EQ(out, sample(-7));
}

TEST(OutPort, ReadTransformConvertsTheDeliveredSampleAndTakesTheBufferedOne) {
  Fixture<Port> f;
  struct Double : RTC::OnReadTransform<TimedLong> {
    TimedLong operator()(const TimedLong& v) override { return sample(v.data * 2); }
  } twice;
  f.port.setOnReadTransform(&twice);
  f.port.write(sample(21));
  TimedLong out;
  EXPECT_TRUE(f.port.read(out));
  EXPECT_EQ(out, sample(42));
  // The doubling touches only the copy handed out: the caller gets 42, the buffer still holds 21,
  // and that 21 counts as read.
  EXPECT_TRUE(f.port.isEmpty());
  EXPECT_EQ(f.port.getRef(), sample(21));
}

TEST(OutPort, BeforeReadIsToldOfEveryRead) {
  Fixture<Port> f;
  BeforeReadCounter before;
  f.port.setOnBeforeRead(&before);
  TimedLong out;
  // Nothing has been written yet, but this read counts too, which makes the expected total 2.
  f.port.read(out);
  f.port.write(sample(1));
  f.port.read(out);
  EXPECT_EQ(before.calls.load(), 2);
}

TEST(OutPort, WriteCallbackSeesTheOriginalAndTheTransformedIsStored) {
  Fixture<Port> f;
  struct Record : RTC::OnWrite<TimedLong> {
    void operator()(const TimedLong& v) override { seen.push_back(v); }
    std::vector<TimedLong> seen;
  } record;
  struct Negate : RTC::OnWriteTransform<TimedLong> {
    TimedLong operator()(const TimedLong& v) override { return sample(-v.data); }
  } negate;
  f.port.setOnWrite(&record);
  f.port.setOnWriteTransform(&negate);
  EXPECT_TRUE(f.port.write(sample(5)));
  ASSERT_EQ(record.seen.size(), 1u);
  // The callback gets the 5 as the caller passed it, while the -5 made by the transform is what a
  // later read delivers.
  EXPECT_EQ(record.seen[0], sample(5));
  TimedLong out;
  EXPECT_TRUE(f.port.read(out));
  EXPECT_EQ(out, sample(-5));
  EXPECT_EQ(f.notified(), 1);
}

TEST(OutPort, ThrowingWriteCallbackStoresAndNotifiesNothing) {
  Fixture<Port> f;
  struct Throw : RTC::OnWrite<TimedLong> {
    void operator()(const TimedLong&) override { throw std::runtime_error("refused"); }
  } thrower;
  f.port.setOnWrite(&thrower);
  // The exception passes through write to the caller before the sample is stored or the publisher
  // told.
  EXPECT_THROW(f.port.write(sample(1)), std::runtime_error);
  EXPECT_TRUE(f.port.isEmpty());
  EXPECT_EQ(f.notified(), 0);
}

TEST(OutPort, WriteBlockingOnARingReturnsAtOnce) {
  Fixture<Port> f;
  f.port.setWriteBlocking(true);
  f.port.setWriteTimeout(kNoLimit);
  // Blocking without a limit would wait forever if the ring ever reported itself full to a writer.
  EXPECT_TRUE(f.port.write(sample(1)));
  EXPECT_EQ(f.notified(), 1);
}

TEST(OutPort, FullBufferRefusesWithOrWithoutCallback) {
  Fixture<ProbePort> f;
  f.port.setFull(true);
  f.port.setWriteBlocking(true);
  f.port.setWriteTimeout(2000);
  f.port.setPollInterval(100);
  // Without a callback the refusal shows only in the result, once the wait of 2000 with polls
  // every 100 has run out.
  EXPECT_FALSE(f.port.write(sample(1)));

  struct Record : RTC::OnBufferFull<TimedLong> {
    void operator()(const TimedLong& v) override { refused.push_back(v); }
    std::vector<TimedLong> refused;
  } record;
  f.port.setOnBufferFull(&record);
  EXPECT_FALSE(f.port.write(sample(2)));
  ASSERT_EQ(record.refused.size(), 1u);
  EXPECT_EQ(record.refused[0], sample(2));
  EXPECT_TRUE(f.port.isEmpty());
  EXPECT_EQ(f.notified(), 0);
  // Two writes that tested once each and gave up would make 2, so a higher count means that the
  // buffer was looked at again.
  EXPECT_GT(f.port.fullTests(), 2) << "the writes did not wait";
}

TEST(OutPort, WaitingWriteIsEndedWhenRoomIsMade) {
  Fixture<ProbePort> f;
  f.port.setFull(true);
  f.port.setWriteBlocking(true);
  f.port.setWriteTimeout(kHuge);
  std::thread room([&] {
    // Room is made only after the second test for fullness, when the write is already waiting;
    // made earlier, it would let the write through without a wait.
    porttest::waitUntil([&] { return f.port.fullTests() >= 2; });
    f.port.setFull(false);
  });
  EXPECT_TRUE(f.port.write(sample(3)));
  room.join();
  EXPECT_EQ(f.notified(), 1);
  EXPECT_EQ(f.port.getRef(), sample(3));
}

// Not a timing check: a wait limited to T microseconds must not give up
// before T have passed, whatever the machine's speed.
TEST(OutPort, TimedReadOnAnIdlePortGivesUpOnlyAfterTheTimeout) {
  Fixture<Port> f;
  constexpr std::int64_t kTimeoutUs = 20000;
  f.port.setReadBlocking(true);
  f.port.setReadTimeout(kTimeoutUs);
  TimedLong out = sample(42);
  // The clock starts before the read and stops after it, so delays on a slow machine only lengthen
  // the measured time and cannot fail the check.
  const auto start = std::chrono::steady_clock::now();
  EXPECT_FALSE(f.port.read(out));
  const auto waited = std::chrono::steady_clock::now() - start;
  EXPECT_GE(std::chrono::duration_cast<std::chrono::microseconds>(waited).count(), kTimeoutUs);
  EXPECT_EQ(out, sample(42));
}

struct ReadWaitCase {
  const char* name;
  std::int64_t timeout;
  std::int64_t pollInterval;
  bool endByWrite;  // else by clearing the blocking flag
};

// GoogleTest finds this by argument-dependent lookup and prints the case's name in messages
// instead of its raw bytes.
void PrintTo(const ReadWaitCase& c, std::ostream* os) { *os << c.name; }

class OutPortReadWait : public ::testing::TestWithParam<ReadWaitCase> {};

// A read waiting on an empty port is ended by a write from another thread,
// or by another thread clearing the flag; a huge limit does not overflow
// into an early or a missing end, and a poll interval below 1 still works.
TEST_P(OutPortReadWait, IsEndedFromAnotherThread) {
  const ReadWaitCase& c = GetParam();
  Fixture<ProbePort> f;
  f.port.setReadBlocking(true);
  f.port.setReadTimeout(c.timeout);
  f.port.setPollInterval(c.pollInterval);

  std::thread other([&] {
    // Two emptiness tests mean the read is inside its wait loop.
    porttest::waitUntil([&] { return f.port.emptyTests() >= 2; });
    if (c.endByWrite) {
      f.port.write(sample(11));
    } else {
      f.port.setReadBlocking(false);
    }
  });
  TimedLong out = sample(42);
  const bool took = f.port.read(out);
  // Joined before the results are judged, since the thread uses the fixture and destroying a
  // joinable std::thread terminates the program.
  other.join();

  if (c.endByWrite) {
    EXPECT_TRUE(took);
    EXPECT_EQ(out, sample(11));
    EXPECT_TRUE(f.port.isEmpty());
  } else {
    EXPECT_FALSE(took);
    // A read ended by the flag delivers nothing, so the 42 stays.
    EXPECT_EQ(out, sample(42));
  }
}

// The names become part of the test names, so they must be unique and use only letters, digits and
// underscores. The limits are in microseconds: 10000000 is 10 s.
INSTANTIATE_TEST_SUITE_P(
    Enders, OutPortReadWait,
    ::testing::Values(ReadWaitCase{"limit_10s_write", 10000000, 1000, true},
                      ReadWaitCase{"no_limit_write", kNoLimit, 1000, true},
                      ReadWaitCase{"no_limit_flag", kNoLimit, 1000, false},
                      ReadWaitCase{"huge_write", kHuge, 1000, true},
                      ReadWaitCase{"huge_flag", kHuge, 1000, false},
                      ReadWaitCase{"zero_interval_write", kHuge, 0, true},
                      ReadWaitCase{"negative_interval_flag", kNoLimit, -5, false}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
