/*
 * Writes samples to an input port and checks what write returns, what the buffer then holds and
 * what each callback was handed. Over the ring buffer the tests cover storing, callback order,
 * conversion and overflow; over the probe buffer, whose fullness a test sets by hand, they cover
 * refusing, overwriting and waiting. The callbacks are local objects handed to the port by
 * pointer, and the recording ones keep their samples in vectors that a test reads once write has
 * returned.
 */
#include "dataport/port/InPort.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <stdexcept>
#include <thread>
#include <vector>

#include "PortTestSupport.h"
#include "dataport/buffer/RingBuffer.h"

namespace {

using RTC::TimedLong;
using porttest::sample;
using Port = RTC::InPort<TimedLong, RTC::RingBuffer>;
using ProbePort = RTC::InPort<TimedLong, porttest::ProbeBuffer>;

constexpr std::int64_t kNoLimit = -1;
// A deadline formed by adding this to a current time would overflow a signed 64-bit count, so it
// is tried beside the ordinary limits.
constexpr std::int64_t kHuge = std::numeric_limits<std::int64_t>::max();

class Recorder : public RTC::OnWrite<TimedLong> {
 public:
  void operator()(const TimedLong& value) override { seen.push_back(value); }
  std::vector<TimedLong> seen;
};

// The added 100 shows which side of the conversion a sample comes from: 1 is stored as 101.
class AddHundred : public RTC::OnWriteTransform<TimedLong> {
 public:
  TimedLong operator()(const TimedLong& value) override { return sample(value.data + 100); }
};

// Besides recording, setting this callback changes the outcome on a full buffer: write refuses the
// sample and returns false instead of overwriting.
class FullRecorder : public RTC::OnBufferFull<TimedLong> {
 public:
  void operator()(const TimedLong& value) override { refused.push_back(value); }
  std::vector<TimedLong> refused;
};

TEST(InPort, WithoutCallbacksWriteStoresTheSample) {
  // The value -1 differs from the 5 written below, so a port that copied samples into the variable
  // would be noticed.
  TimedLong bound = sample(-1);
  Port port("in", bound, 64);
  EXPECT_STREQ(port.name(), "in");
  EXPECT_EQ(port.length(), 64);
  EXPECT_TRUE(port.isEmpty());

  EXPECT_TRUE(port.write(sample(5)));
  EXPECT_FALSE(port.isEmpty());
  EXPECT_EQ(port.getRef(), sample(5));
  EXPECT_EQ(bound, sample(-1)) << "the bound variable is not the port's to touch";
}

TEST(InPort, WriteThroughTheBufferInterfaceReachesThePortsWrite) {
  TimedLong bound;
  Port port("in", bound, 64);
  Recorder recorder;
  port.setOnWrite(&recorder);
  // Through the base reference the recorder is reached only if the call dispatches to the port's
  // own write, not straight to the buffer's storing.
  RTC::BufferBase<TimedLong>& buffer = port;
  EXPECT_TRUE(buffer.write(sample(9)));
  ASSERT_EQ(recorder.seen.size(), 1u);
  EXPECT_EQ(recorder.seen[0], sample(9));
}

TEST(InPort, CallbackSeesTheSampleUnchangedAndTheBufferHoldsTheTransformed) {
  TimedLong bound;
  Port port("in", bound, 64);
  Recorder recorder;
  AddHundred transform;
  port.setOnWrite(&recorder);
  port.setOnWriteTransform(&transform);

  EXPECT_TRUE(port.write(sample(1)));
  ASSERT_EQ(recorder.seen.size(), 1u);
  EXPECT_EQ(recorder.seen[0], sample(1));
  TimedLong out;
  EXPECT_TRUE(port.read(out));
  EXPECT_EQ(out, sample(101));
}

// The write callback runs before the store: while write(b) runs it, the
// port's newest sample is still the one written before b.
TEST(InPort, CallbackSeesThePreviousSampleInThePort) {
  TimedLong bound;
  Port port("in", bound, 64);
  // The callback calls back into the port on the writing thread, so write must not hold a lock
  // that getRef also takes.
  struct Inspect : RTC::OnWrite<TimedLong> {
    explicit Inspect(Port& p) : port(p) {}
    void operator()(const TimedLong&) override { newestDuringWrite.push_back(port.getRef()); }
    Port& port;
    std::vector<TimedLong> newestDuringWrite;
  } inspect(port);
  port.setOnWrite(&inspect);

  port.write(sample(1));
  port.write(sample(2));
  ASSERT_EQ(inspect.newestDuringWrite.size(), 2u);
  EXPECT_EQ(inspect.newestDuringWrite[0], porttest::zeroSample());
  EXPECT_EQ(inspect.newestDuringWrite[1], sample(1));
  EXPECT_EQ(port.getRef(), sample(2));
}

TEST(InPort, ThrowingCallbackLeavesNothingStored) {
  TimedLong bound;
  Port port("in", bound, 64);
  struct Throw : RTC::OnWrite<TimedLong> {
    void operator()(const TimedLong&) override { throw std::runtime_error("refused"); }
  } thrower;
  port.setOnWrite(&thrower);
  // The exception passes through write to its caller, before anything has been stored.
  EXPECT_THROW(port.write(sample(3)), std::runtime_error);
  EXPECT_TRUE(port.isEmpty());
  EXPECT_EQ(port.getRef(), porttest::zeroSample());
}

TEST(InPort, OverflowKeepsTheNewestAndReadRepeatsIt) {
  TimedLong bound;
  Port port("in", bound, 64);
  // One write more than the length of 64, and still each reports success. A single read then
  // returns 65 and leaves the port empty, so older samples are not handed out one by one.
  for (int i = 1; i <= 65; ++i) EXPECT_TRUE(port.write(sample(i)));
  TimedLong out;
  EXPECT_TRUE(port.read(out));
  EXPECT_EQ(out, sample(65));
  EXPECT_TRUE(port.isEmpty());
  // Reset so that the 65 expected below must come from the second read, not from the first.
  out = sample(0);
  EXPECT_TRUE(port.read(out)) << "the ring's read reports true on a taken sample";
  EXPECT_EQ(out, sample(65));
}

TEST(InPort, InitLeavesTheValueAlone) {
  TimedLong bound;
  Port port("in", bound, 64);
  TimedLong value = sample(8);
  port.init(value);
  EXPECT_EQ(value, sample(8));
}

// The parameter is the write timeout.
class InPortBlockingOnRing : public ::testing::TestWithParam<std::int64_t> {};

// A ring is never full, so blocking never makes a write wait.
TEST_P(InPortBlockingOnRing, WriteReturnsAndStores) {
  TimedLong bound;
  Port port("in", bound, 64);
  FullRecorder onFull;
  port.setOnBufferFull(&onFull);
  port.setWriteBlocking(true);
  port.setWriteTimeout(GetParam());
  EXPECT_TRUE(port.write(sample(4)));
  EXPECT_EQ(port.getRef(), sample(4));
  EXPECT_TRUE(onFull.refused.empty());
}

INSTANTIATE_TEST_SUITE_P(Timeouts, InPortBlockingOnRing,
                         ::testing::Values(std::int64_t{0}, std::int64_t{1000}, kNoLimit, kHuge));

TEST(InPort, FullBufferWithCallbackRefusesAfterTheTimeout) {
  TimedLong bound;
  ProbePort port("in", bound, 4);
  FullRecorder onFull;
  port.setOnBufferFull(&onFull);
  // Nothing has been written, yet the buffer now reports full; the port being empty afterwards
  // shows that the refused sample was not stored.
  port.setFull(true);
  port.setWriteBlocking(true);
  port.setWriteTimeout(2000);

  EXPECT_FALSE(port.write(sample(6)));
  ASSERT_EQ(onFull.refused.size(), 1u);
  EXPECT_EQ(onFull.refused[0], sample(6));
  EXPECT_TRUE(port.isEmpty());
  // A write that gave up at once would have tested fullness a single time.
  EXPECT_GT(port.fullTests(), 1) << "the write did not wait";
}

TEST(InPort, FullBufferWithoutCallbackIsOverwritten) {
  TimedLong bound;
  ProbePort port("in", bound, 4);
  port.setFull(true);
  EXPECT_TRUE(port.write(sample(6)));
  EXPECT_EQ(port.getRef(), sample(6));
}

TEST(InPort, RefusedSampleIsHandedOverUnconverted) {
  TimedLong bound;
  ProbePort port("in", bound, 4);
  FullRecorder onFull;
  AddHundred transform;
  port.setOnBufferFull(&onFull);
  port.setOnWriteTransform(&transform);
  port.setFull(true);
  EXPECT_FALSE(port.write(sample(2)));
  ASSERT_EQ(onFull.refused.size(), 1u);
  // A converted sample would be 102 here.
  EXPECT_EQ(onFull.refused[0], sample(2));
}

// Making room lets the waiting write store its sample, while clearing the flag makes it give up
// and hand the sample to the full callback.
enum class Ender { ClearFull, ClearBlocking };

struct WaitCase {
  const char* name;
  std::int64_t timeout;
  Ender ender;
};

// GoogleTest finds this by argument-dependent lookup and prints the case's name instead of its
// bytes.
void PrintTo(const WaitCase& c, std::ostream* os) { *os << c.name; }

class InPortWait : public ::testing::TestWithParam<WaitCase> {};

// A write waiting on a full buffer ends when another thread makes room or
// clears the blocking flag, also with no limit and with the largest limit.
TEST_P(InPortWait, IsEndedFromAnotherThread) {
  const WaitCase& c = GetParam();
  TimedLong bound;
  ProbePort port("in", bound, 4);
  FullRecorder onFull;
  port.setOnBufferFull(&onFull);
  port.setFull(true);
  port.setWriteBlocking(true);
  port.setWriteTimeout(c.timeout);

  // Started before the write, which blocks the test's own thread until this one changes the port.
  std::thread ender([&] {
    // Two tests of fullness mean the write is inside its wait loop.
    porttest::waitUntil([&] { return port.fullTests() >= 2; });
    if (c.ender == Ender::ClearFull) {
      port.setFull(false);
    } else {
      port.setWriteBlocking(false);
    }
  });
  const bool stored = port.write(sample(7));
  // Joined before the assertions, because a failing ASSERT returns early and destroying a joinable
  // std::thread terminates the program.
  ender.join();

  if (c.ender == Ender::ClearFull) {
    EXPECT_TRUE(stored);
    EXPECT_EQ(port.getRef(), sample(7));
    EXPECT_TRUE(onFull.refused.empty());
  } else {
    EXPECT_FALSE(stored);
    ASSERT_EQ(onFull.refused.size(), 1u);
    EXPECT_EQ(onFull.refused[0], sample(7));
  }
}

// The last argument turns each case's name into part of the test's name, so the names must be
// unique and hold only letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Enders, InPortWait,
    ::testing::Values(WaitCase{"no_limit_room", kNoLimit, Ender::ClearFull},
                      WaitCase{"no_limit_flag", kNoLimit, Ender::ClearBlocking},
                      WaitCase{"huge_room", kHuge, Ender::ClearFull},
                      WaitCase{"huge_flag", kHuge, Ender::ClearBlocking}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
