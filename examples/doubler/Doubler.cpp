// A complete component: "in" takes time-stamped doubles, "out" gives each
// one back with its value multiplied by the parameter "gain" (2 unless set:
// DoublerComp --param gain=3, or `flowctl param set Doubler0.rtc gain 3`
// while it runs) and its time stamp kept.
#include <tavrin/tavrin.h>

class Doubler : public tavrin::Component {
 public:
  explicit Doubler(RTC::Manager* manager) : Component(manager) {
    auto& gain = addParam<double>("gain", 2.0, "factor applied to every sample");
    auto& out = addOutPort<RTC::TimedDouble>("out");
    addInPort<RTC::TimedDouble>("in", [&out, &gain](const RTC::TimedDouble& sample) {
      RTC::TimedDouble doubled = sample;
      doubled.data *= gain.get();
      out.write(doubled);
    });
  }
};

// The module "Doubler" (entry DoublerInit) and the process DoublerComp.
TAVRIN_COMPONENT(Doubler, Doubler, "doubles every sample")
