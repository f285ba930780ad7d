// A source on a timer of its own: writes a counter to "out" at the rate of
// its parameter "rate_hz" (10 unless set: RateTickerComp --param
// rate_hz=50, or `flowctl param set RateTicker0.rtc rate_hz 50` while it
// runs), independent of the process's --exec-rate.
#include <tavrin/tavrin.h>

class RateTicker : public tavrin::Component {
 public:
  explicit RateTicker(RTC::Manager* manager) : Component(manager) {
    auto& rate = addParam<double>("rate_hz", 10.0, "ticks per second").range(0.001, 10000.0);
    auto& out = addOutPort<RTC::TimedLong>("out");
    addTimer(rate, [this, &out] {
      RTC::TimedLong sample{};
      sample.tm = tavrin::now();
      sample.data = m_count++;
      out.write(sample);
    });
  }

 private:
  // Only the timer's thread touches it.
  CORBA::Long m_count = 0;
};

// The module "RateTicker" (entry RateTickerInit) and the process RateTickerComp.
TAVRIN_COMPONENT(RateTicker, RateTicker, "counts at its own rate")
