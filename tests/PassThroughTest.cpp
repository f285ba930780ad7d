// The Tavrin component's wiring as its constructor builds it: "in" (64
// slots) forwards every sample through DirectInOut to "out" (8 slots), both
// ports are registered, and the callback is in place by the time the
// constructor returns.

#include "component/Tavrin.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "ConnectSupport.h"
#include "OrbFixture.h"
#include "PortTestSupport.h"

namespace {

using RTC::TimedLong;
using porttest::sample;

const char* const kTrace = "callback DirectInOut called";

// The real component, with its ports in reach of the test. Built without a
// manager; its ports' objects live in the test ORB's root POA.
class TavrinUnderTest : public Tavrin {
 public:
  TavrinUnderTest() : Tavrin(nullptr) {}
  RTC::InPort<TimedLong, RTC::RingBuffer>& in() { return m_inputPort; }
  RTC::OutPort<TimedLong, RTC::RingBuffer>& out() { return m_outputPort; }
};

// Ends the component the way the manager does before deleting it.
struct ShutDown {
  void operator()(TavrinUnderTest* component) const {
    component->shutdownComponent();
    delete component;
  }
};
using Component = std::unique_ptr<TavrinUnderTest, ShutDown>;

Component makeTavrin() {
  orbtest::Orb::instance();
  return Component(new TavrinUnderTest);
}

std::vector<std::string> portNames(TavrinUnderTest& component) {
  std::vector<std::string> names;
  RTC::PortServiceList_var ports = component.get_ports();
  for (CORBA::ULong i = 0; i < ports->length(); ++i)
    names.emplace_back(RTC::PortProfile_var(ports[i]->get_port_profile())->name);
  return names;
}

TEST(PassThrough, ConstructionRegistersInWith64SlotsAndOutWith8) {
  Component p = makeTavrin();
  EXPECT_EQ(portNames(*p), (std::vector<std::string>{"in", "out"}));
  EXPECT_EQ(p->in().length(), 64);
  EXPECT_EQ(p->out().length(), 8);
  EXPECT_TRUE(p->in().isEmpty());
  EXPECT_TRUE(p->out().isEmpty());
}

TEST(PassThrough, OneSampleGivesOneLineAndReachesBothPorts) {
  Component p = makeTavrin();
  std::string text;
  {
    porttest::StdoutCapture capture;
    EXPECT_TRUE(p->in().write(sample(5)));
    text = capture.text();
  }
  EXPECT_EQ(text, std::string(kTrace) + "\n");
  EXPECT_EQ(p->out().getRef(), sample(5));
  EXPECT_EQ(p->in().getRef(), sample(5));
  TimedLong out;
  EXPECT_TRUE(p->out().read(out));
  EXPECT_EQ(out, sample(5));
}

// The callback is already in place for samples that peers push through the
// registered "in" port object, the first one included.
TEST(PassThrough, SamplesPushedThroughTheRegisteredPortAreForwarded) {
  Component p = makeTavrin();
  RTC::PortServiceList_var ports = p->get_ports();
  ASSERT_EQ(ports->length(), 2u);
  RTC::InPortAny_var provider = conn::openInPort(ports[0u]);
  ASSERT_FALSE(CORBA::is_nil(provider));
  std::string text;
  {
    porttest::StdoutCapture capture;
    for (int i = 1; i <= 3; ++i) {
      CORBA::Any any;
      any <<= sample(i);
      provider->put(any);
      TimedLong out{};
      p->out().peek(out);
      EXPECT_EQ(out, sample(i)) << "sample " << i;
    }
    text = capture.text();
  }
  const porttest::LineCount count = porttest::countLines(text, kTrace);
  EXPECT_EQ(count.matching, 3u);
  EXPECT_EQ(count.total, 3u);
}

// Seen from the out-port's subscriber, on every sample: its trace line is
// already out, "out" already holds it, and "in" still holds the one before.
TEST(PassThrough, TraceThenOutStoreAndNotifyThenInStore) {
  Component p = makeTavrin();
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
      p->out().peek(s.outNewest);
      p->in().peek(s.inNewest);
      seen.push_back(s);
    };
    p->out().attach(publisher);
    for (int i = 1; i <= kSamples; ++i) p->in().write(sample(i));
    text = capture.text();
    p->out().detach(publisher.get());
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
  EXPECT_EQ(p->in().getRef(), sample(kSamples));
}

TEST(PassThrough, WritingIntoOutDirectlyPrintsNothingAndLeavesInAlone) {
  Component p = makeTavrin();
  std::string text;
  {
    porttest::StdoutCapture capture;
    EXPECT_TRUE(p->out().write(sample(9)));
    text = capture.text();
  }
  EXPECT_EQ(text, "");
  EXPECT_TRUE(p->in().isEmpty());
  EXPECT_EQ(p->in().getRef(), porttest::zeroSample());
  EXPECT_EQ(p->out().getRef(), sample(9));
}

// Shut-down takes the callback off "in" before the ports go, so a late
// write into the typed port no longer reaches "out".
TEST(PassThrough, ShutDownTakesTheCallbackAway) {
  orbtest::Orb::instance();
  auto* p = new TavrinUnderTest;
  p->shutdownComponent();
  std::string text;
  {
    porttest::StdoutCapture capture;
    p->in().write(sample(3));
    text = capture.text();
  }
  EXPECT_EQ(text, "");
  EXPECT_TRUE(p->out().isEmpty());
  EXPECT_EQ(p->out().getRef(), porttest::zeroSample());
  delete p;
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
