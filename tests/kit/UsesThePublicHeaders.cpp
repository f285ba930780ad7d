// Built against the public kit, this compiles: the umbrella header brings
// everything a component needs.
#include <tavrin/tavrin.h>

class Echo : public tavrin::Component {
 public:
  explicit Echo(RTC::Manager* manager) : Component(manager) {
    auto& out = addOutPort<RTC::TimedString>("out");
    addInPort<RTC::TimedString>("in", [&out](const RTC::TimedString& s) { out.write(s); });
  }
};

TAVRIN_MODULE(Echo, Echo, "passes text on")

int main() { return 0; }
