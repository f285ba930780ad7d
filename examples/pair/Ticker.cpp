// A source component: counts on every tick of its execution context
// (--exec-rate HZ) and writes the count to "out".
#include <chrono>

#include <tavrin/tavrin.h>

class Ticker : public tavrin::Component {
 public:
  explicit Ticker(RTC::Manager* manager)
      : Component(manager), m_out(addOutPort<RTC::TimedLong>("out")) {}

  RTC::ReturnCode_t onExecute(int) override {
    const auto now = std::chrono::system_clock::now().time_since_epoch();
    RTC::TimedLong sample{};
    sample.tm.sec = static_cast<CORBA::ULong>(std::chrono::duration_cast<std::chrono::seconds>(now).count());
    sample.tm.nsec = static_cast<CORBA::ULong>(
        std::chrono::duration_cast<std::chrono::nanoseconds>(now).count() % 1000000000);
    sample.data = m_count++;
    m_out.write(sample);
    return RTC::RTC_OK;
  }

 private:
  tavrin::Output<RTC::TimedLong>& m_out;
  CORBA::Long m_count = 0;
};

TAVRIN_COMPONENT(Ticker, Ticker, "counts on every tick")
