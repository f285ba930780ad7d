#include "component/DirectInOut.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "PortTestSupport.h"
#include "dataport/InPort.h"
#include "dataport/OutPort.h"
#include "dataport/RingBuffer.h"

namespace {

using RTC::TimedLong;
using porttest::sample;

const char* const kTrace = "callback DirectInOut called";

// The component's wiring: "in" (64 slots) forwards through DirectInOut to
// "out" (8 slots).
struct PassThrough {
  TimedLong inValue;
  RTC::InPort<TimedLong, RTC::RingBuffer> in{"in", inValue, 64};
  TimedLong outValue;
  RTC::OutPort<TimedLong, RTC::RingBuffer> out{"out", outValue, 8};
  DirectInOut<TimedLong> forward{out};
  PassThrough() { in.setOnWrite(&forward); }
};

TEST(PassThrough, OneSampleGivesOneLineAndReachesBothPorts) {
  PassThrough p;
  std::string text;
  {
    porttest::StdoutCapture capture;
    EXPECT_TRUE(p.in.write(sample(5)));
    text = capture.text();
  }
  EXPECT_EQ(text, std::string(kTrace) + "\n");
  EXPECT_EQ(p.out.getRef(), sample(5));
  EXPECT_EQ(p.in.getRef(), sample(5));
  TimedLong out;
  EXPECT_TRUE(p.out.read(out));
  EXPECT_EQ(out, sample(5));
}

// Seen from the out-port's subscriber, on every sample: its trace line is
// already out, "out" already holds it, and "in" still holds the one before.
TEST(PassThrough, TraceThenOutStoreAndNotifyThenInStore) {
  PassThrough p;
  struct Seen {
    std::size_t lines;
    TimedLong outNewest;
    TimedLong inNewest;
  };
  std::vector<Seen> seen;
  const int kSamples = 5;
  std::string text;
  {
    porttest::StdoutCapture capture;
    auto publisher = std::make_shared<porttest::CountingPublisher>();
    publisher->onUpdate = [&] {
      Seen s;
      s.lines = porttest::countLines(capture.text(), kTrace).matching;
      p.out.peek(s.outNewest);
      p.in.peek(s.inNewest);
      seen.push_back(s);
    };
    p.out.attach(publisher);
    for (int i = 1; i <= kSamples; ++i) p.in.write(sample(i));
    text = capture.text();
    p.out.detach(publisher.get());
  }
  ASSERT_EQ(seen.size(), static_cast<std::size_t>(kSamples));
  for (int i = 1; i <= kSamples; ++i) {
    SCOPED_TRACE("sample " + std::to_string(i));
    const Seen& s = seen[static_cast<std::size_t>(i - 1)];
    EXPECT_EQ(s.lines, static_cast<std::size_t>(i));
    EXPECT_EQ(s.outNewest, sample(i));
    EXPECT_EQ(s.inNewest, i == 1 ? porttest::zeroSample() : sample(i - 1));
  }
  const porttest::LineCount count = porttest::countLines(text, kTrace);
  EXPECT_EQ(count.matching, static_cast<std::size_t>(kSamples));
  EXPECT_EQ(count.total, static_cast<std::size_t>(kSamples));
  EXPECT_EQ(p.in.getRef(), sample(kSamples));
}

TEST(PassThrough, WritingIntoOutDirectlyPrintsNothingAndLeavesInAlone) {
  PassThrough p;
  std::string text;
  {
    porttest::StdoutCapture capture;
    EXPECT_TRUE(p.out.write(sample(9)));
    text = capture.text();
  }
  EXPECT_EQ(text, "");
  EXPECT_TRUE(p.in.isEmpty());
  EXPECT_EQ(p.in.getRef(), porttest::zeroSample());
  EXPECT_EQ(p.out.getRef(), sample(9));
}

TEST(PassThrough, DestroyingTheCallbackLeavesTheOutPortAlone) {
  TimedLong outValue;
  RTC::OutPort<TimedLong, RTC::RingBuffer> out("out", outValue, 8);
  out.write(sample(4));
  { DirectInOut<TimedLong> forward(out); }
  EXPECT_FALSE(out.isEmpty());
  EXPECT_EQ(out.getRef(), sample(4));
}

}  // namespace
