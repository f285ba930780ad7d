// A source component: counts on every tick of its execution context
// (--exec-rate HZ) and writes the count to "out".
#include <tavrin/tavrin.h>

class Ticker : public tavrin::Component {
 public:
  explicit Ticker(RTC::Manager* manager)
      : Component(manager), m_out(addOutPort<RTC::TimedLong>("out")) {}

  RTC::ReturnCode_t onExecute(int) override {
    RTC::TimedLong sample{};
    sample.tm = tavrin::now();
    sample.data = m_count++;
    m_out.write(sample);
    return RTC::RTC_OK;
  }

 private:
  tavrin::Output<RTC::TimedLong>& m_out;
  CORBA::Long m_count = 0;
};

TAVRIN_COMPONENT(Ticker, Ticker, "counts on every tick")
