// A complete component: "in" takes time-stamped doubles, "out" gives each
// one back with its value doubled and its time stamp kept.
#include <tavrin/tavrin.h>

class Doubler : public tavrin::Component {
 public:
  explicit Doubler(RTC::Manager* manager) : Component(manager) {
    auto& out = addOutPort<RTC::TimedDouble>("out");
    addInPort<RTC::TimedDouble>("in", [&out](const RTC::TimedDouble& sample) {
      RTC::TimedDouble doubled = sample;
      doubled.data *= 2;
      out.write(doubled);
    });
  }
};

// The module "Doubler" (entry DoublerInit) and the process DoublerComp.
TAVRIN_COMPONENT(Doubler, Doubler, "doubles every sample")
