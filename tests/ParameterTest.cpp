// The kit's parameters and timers in one process: every type through the
// text path that --param, a params file and `flowctl param set` take, with
// the exact reason of each refusal; change handlers; lock-free reads while
// values change; timers' rate, rate parameter, overruns and exclusion.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include <tavrin/tavrin.h>

namespace {

using namespace std::chrono_literals;
using Result = RTC::ParameterBase::Result;

// A component without a manager: parameters and timers need none.
class Probe : public tavrin::Component {
 public:
  // Each default has to meet the limit put on it afterwards: 3 lies within 0 to 10, "slow" is in
  // the allowed list, and 1 and 2 are not below -1. The tests rely on these starting values.
  Probe() : Component(nullptr) {
    flag = &addParam<bool>("flag", false, "a flag");
    count = &addParam<std::int64_t>("count", 3, "a count");
    count->range(0, 10);
    gain = &addParam<double>("gain", 2.0, "a factor");
    // The string the handler returns is the verdict: empty accepts the new value, and anything
    // else refuses it and becomes the end of the reason, as in "gain refused 0: a gain of 0 mutes
    // the output".
    gain->onChange([](double g) { return g == 0 ? std::string("a gain of 0 mutes the output") : ""; });
    mode = &addParam<std::string>("mode", "slow", "a mode");
    mode->allowed({"slow", "fast"});
    offsets = &addParam<std::vector<double>>("offsets", {1, 2}, "offsets");
    // The bound holds for each element and includes its own value: [0.5, -1, 3] is taken, while
    // [1, -2] is refused as a whole because of -2.
    offsets->min(-1);
  }
  // The way to the text side: parameters found by name here are the same ones the typed pointers
  // below refer to, so a test can set on one side and read on the other.
  RTC::ParameterSet& set() {
    return tavrin::detail::ComponentAccess::servant(*this).parameters();
  }
  void start() { tavrin::detail::ComponentAccess::servant(*this).timers().start(); }
  void stop() { tavrin::detail::ComponentAccess::servant(*this).timers().stop(); }

  using Component::addParam;
  using Component::addParamsSection;
  using Component::addTimer;

  // Pointers to what addParam returned by reference; Probe never deletes them.
  tavrin::Param<bool>* flag;
  tavrin::Param<std::int64_t>* count;
  tavrin::Param<double>* gain;
  tavrin::Param<std::string>* mode;
  tavrin::Param<std::vector<double>>* offsets;
};

TEST(ParameterTest, EveryTypeTakesItsTextAndRefusesWhatDoesNotFitWithItsReason) {
  // Malformed means the text does not parse as the parameter's type; Refused means it parsed but
  // broke a range, an allowed list or a change handler.
  struct Case {
    const char* name;
    const char* text;
    Result result;
    const char* reasonOrValue;  // the reason, or the value's text once taken
  };
  // The twenty-digit count is Malformed, not Refused, because it overflows 64 bits before the
  // maximum of 10 can be compared. Taken values read back in normal form: "1e3" as 1000, "4, 5" as
  // [4, 5].
  const Case cases[] = {
      {"flag", "true", Result::Taken, "true"},
      {"flag", "FALSE", Result::Taken, "false"},
      {"flag", "yes", Result::Malformed, "flag takes true or false, not 'yes'"},
      {"count", "7", Result::Taken, "7"},
      {"count", "7.5", Result::Malformed, "count takes an integer, not '7.5'"},
      {"count", "99999999999999999999", Result::Malformed,
       "count takes an integer, not '99999999999999999999'"},
      {"count", "11", Result::Refused, "count must be at most 10, not 11"},
      {"count", "-1", Result::Refused, "count must be at least 0, not -1"},
      {"gain", "0.25", Result::Taken, "0.25"},
      {"gain", "1e3", Result::Taken, "1000"},
      {"gain", "abc", Result::Malformed, "gain takes a double, not 'abc'"},
      {"gain", "nan", Result::Malformed, "gain takes a double, not 'nan'"},
      {"gain", "0", Result::Refused, "gain refused 0: a gain of 0 mutes the output"},
      {"mode", "fast", Result::Taken, "fast"},
      {"mode", "quick", Result::Refused, "mode must be one of slow, fast, not 'quick'"},
      {"offsets", "[0.5, -1, 3]", Result::Taken, "[0.5, -1, 3]"},
      {"offsets", "4, 5", Result::Taken, "[4, 5]"},
      {"offsets", "[]", Result::Taken, "[]"},
      {"offsets", "[1, x]", Result::Malformed, "offsets takes a list of numbers, not '[1, x]'"},
      {"offsets", "[1, -2]", Result::Refused, "offsets must be at least -1, not [1, -2]"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.name) + " = " + c.text);
    // A fresh component for each row, so a value taken by one row is not the starting value of the
    // next.
    Probe probe;
    RTC::ParameterBase* p = probe.set().find(c.name);
    ASSERT_NE(p, nullptr);
    const std::string before = p->valueText();
    const RTC::ParameterBase::Outcome outcome = p->assignText(c.text);
    EXPECT_EQ(outcome.result, c.result);
    if (c.result == Result::Taken) {
      EXPECT_EQ(outcome.reason, "");
      EXPECT_EQ(p->valueText(), c.reasonOrValue);
    } else {
      EXPECT_EQ(outcome.reason, c.reasonOrValue);
      EXPECT_EQ(p->valueText(), before) << "a refused value must leave the old one";
    }
  }
}

TEST(ParameterTest, TheTypedSideReadsWhatTheTextSideSetAndDescribesItself) {
  Probe probe;
  EXPECT_EQ(probe.gain->get(), 2.0);
  ASSERT_TRUE(probe.set().find("gain")->assignText("3.5").taken());
  EXPECT_EQ(probe.gain->get(), 3.5);
  // The typed set() returns the reason itself, empty on success, and passes the same handler as
  // the text side.
  EXPECT_EQ(probe.gain->set(0), "gain refused 0: a gain of 0 mutes the output");
  EXPECT_EQ(probe.gain->get(), 3.5);
  EXPECT_EQ(probe.offsets->set({7, 8}), "");
  EXPECT_EQ(probe.offsets->get(), (std::vector<double>{7, 8}));
  const RTC::ParameterBase& count = *probe.set().find("count");
  EXPECT_EQ(count.typeName(), "int");
  EXPECT_EQ(count.minimumText(), "0");
  EXPECT_EQ(count.maximumText(), "10");
  EXPECT_EQ(count.defaultText(), "3");
  EXPECT_EQ(count.description(), "a count");
  EXPECT_EQ(probe.set().find("mode")->allowedValues(), (std::vector<std::string>{"slow", "fast"}));
  // The suggestion comes from a near match among the declared names: "gian" is "gain" with two
  // letters swapped.
  EXPECT_EQ(probe.set().unknownReason("Probe0", "gian"), "Probe0 has no parameter gian (did you mean gain?)");
}

TEST(ParameterTest, DeclarationsThatCannotWorkAreRefusedAtOnce) {
  Probe probe;
  EXPECT_THROW(probe.addParam<double>("gain", 1.0), std::invalid_argument);       // taken
  EXPECT_THROW(probe.addParam<double>("bad name", 1.0), std::invalid_argument);   // space
  EXPECT_THROW(probe.addParam<double>("x..y", 1.0), std::invalid_argument);
  // The default is checked when the limit is attached: 5.0 is a fine default until max(4.0)
  // contradicts it. The allowed list below works the same way with "c".
  EXPECT_THROW(probe.addParam<double>("low", 5.0).max(4.0), std::invalid_argument);
  EXPECT_THROW(probe.addParam<std::string>("pick", "c").allowed({"a", "b"}), std::invalid_argument);
  // Sections and parameters share one set of names, so "count" is already taken.
  EXPECT_THROW(probe.addParamsSection("count", [](const std::string&) { return ""; }),
               std::invalid_argument);
  // A default of 0 is valid for a plain parameter; it is refused only once a timer is to use it as
  // its rate.
  auto& zero = probe.addParam<double>("zero_hz", 0.0);
  EXPECT_THROW(probe.addTimer(zero, [] {}), std::invalid_argument);
  EXPECT_THROW(probe.addTimer(0ns, [] {}), std::invalid_argument);
}

// Readers see whole values, old or new, while a writer keeps changing them.
TEST(ParameterTest, ReadersOnOtherThreadsSeeWholeValuesWhileTheyChange) {
  Probe probe;
  std::atomic<bool> stop{false};
  std::atomic<long> torn{0};
  std::vector<std::thread> readers;
  for (int r = 0; r < 3; ++r)
    readers.emplace_back([&] {
      while (!stop) {
        // The reference is used after get() has returned, while the writer may already have set
        // newer values, so the string it refers to must stay intact.
        const std::string& mode = probe.mode->get();
        if (mode != "slow" && mode != "fast") ++torn;
        const std::vector<double>& offsets = probe.offsets->get();
        // The writer stores pairs {i, i + 1}, and the default {1, 2} fits that too. A mix of two
        // writes, such as 5 with 8, breaks the difference of 1 and counts as torn.
        if (offsets.size() != 2 || offsets[0] != offsets[1] - 1) ++torn;
        const double gain = probe.gain->get();
        if (gain != 2.0 && gain != 4.0) ++torn;
      }
    });
  for (int i = 0; i < 2000; ++i) {
    ASSERT_EQ(probe.mode->set(i % 2 ? "fast" : "slow"), "");
    ASSERT_EQ(probe.offsets->set({double(i), double(i + 1)}), "");
    ASSERT_EQ(probe.gain->set(i % 2 ? 4.0 : 2.0), "");
  }
  // Must come before the joins, as the readers loop until they see it.
  stop = true;
  for (auto& t : readers) t.join();
  EXPECT_EQ(torn.load(), 0);
}

// The issue's own bound: ticks over a second near the rate, here 50 Hz
// counted between 25 and 100, which a timer that does not run, runs at
// once or ignores its rate misses; then a new rate through the parameter.
TEST(ParameterTest, ATimerTicksAtItsRateAndTheRateParameterChangesIt) {
  // What the callbacks touch outlives the component, whose timers stop
  // with it however the test ends.
  std::atomic<int> ticks{0};
  Probe probe;
  auto& rate = probe.addParam<double>("rate_hz", 50.0, "timer rate");
  tavrin::Timer& timer = probe.addTimer(rate, [&] { ++ticks; });
  probe.start();
  std::this_thread::sleep_for(1s);
  // Reads and zeroes in one step, so no tick falls between the two.
  const int first = ticks.exchange(0);
  EXPECT_GE(first, 25);
  EXPECT_LE(first, 100);
  EXPECT_EQ(timer.period(), 20ms);

  ASSERT_TRUE(probe.set().find("rate_hz")->assignText("200").taken());
  // The new period, 1 s / 200 = 5 ms, is in force as soon as assignText returns.
  EXPECT_EQ(timer.period(), 5ms);
  // Discards ticks that came at the old rate since the first count. In 500 ms at 200 Hz about 100
  // are due, and the bounds allow half to double that.
  ticks = 0;
  std::this_thread::sleep_for(500ms);
  const int second = ticks.exchange(0);
  EXPECT_GE(second, 50);
  EXPECT_LE(second, 200);

  // The test put no handler on rate_hz: the refusal comes with using the parameter as a timer's
  // rate.
  const RTC::ParameterBase::Outcome refused = probe.set().find("rate_hz")->assignText("0");
  EXPECT_EQ(refused.reason, "rate_hz refused 0: a timer's rate must be above 0 Hz");
  EXPECT_EQ(timer.period(), 5ms);

  timer.cancel();
  const int atCancel = ticks.load();
  // Ten periods of 5 ms, long enough for a timer that was still running to show itself.
  std::this_thread::sleep_for(50ms);
  EXPECT_EQ(ticks.load(), atCancel);
  EXPECT_EQ(timer.period(), 0ns);
  probe.stop();
}

TEST(ParameterTest, TimersOfOneComponentNeverOverlapAndLateTicksAreCounted) {
  std::atomic<int> inside{0};
  std::atomic<int> most{0};
  Probe probe;
  // Both timers share these counters: a tick that starts while another is inside gets 2 or more
  // from ++inside, and the sleep keeps that window open.
  auto body = [&inside, &most](std::chrono::milliseconds cost) {
    const int now = ++inside;
    if (now > most) most = now;
    std::this_thread::sleep_for(cost);
    --inside;
  };
  // Each of these ticks costs more than two periods of its own: every tick
  // after the first begins a whole period late.
  tavrin::Timer& slow = probe.addTimer(10ms, [body] { body(25ms); });
  // Falls due about eight times during one 25 ms tick of the slow timer, so there is plenty of
  // chance to overlap if nothing prevents it.
  probe.addTimer(3ms, [body] { body(1ms); });
  probe.start();
  ASSERT_TRUE([&] {
    // Polls for up to 5 s (500 times 10 ms) instead of sleeping a fixed time, so a loaded machine
    // only makes the test slower.
    for (int i = 0; i < 500 && slow.ticks() < 6; ++i) std::this_thread::sleep_for(10ms);
    return slow.ticks() >= 6;
  }());
  probe.stop();
  EXPECT_EQ(most.load(), 1);
  // Six ticks leave five that can begin late; asking for 3 leaves some slack. A tick counts as at
  // most one overrun, hence the upper bound.
  EXPECT_GE(slow.overruns(), 3u);
  EXPECT_LE(slow.overruns(), slow.ticks());
}

}  // namespace
