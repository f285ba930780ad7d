// A component with a parameter of every type, bounds, allowed values and a
// change handler that refuses, for the tests of setting parameters at
// start, through flowctl and from system files. Its "out" port writes the
// value of "gain" on every tick of its "rate_hz" timer, so a test sees a
// value set from outside reach the component's own code.
#include <tavrin/tavrin.h>

class Settings : public tavrin::Component {
 public:
  explicit Settings(RTC::Manager* manager) : Component(manager) {
    addParam<bool>("enabled", true, "whether the output is written");
    addParam<std::int64_t>("count", 3, "how many of something").range(0, 10);
    auto& gain = addParam<double>("gain", 1.5, "a factor");
    gain.onChange([](double g) { return g == 0 ? std::string("a gain of 0 mutes the output") : ""; });
    addParam<std::string>("mode", "slow", "how fast").allowed({"slow", "fast"});
    addParam<std::vector<double>>("offsets", {1, 2.5}, "per-channel offsets").max(100);
    addParam<std::string>("device.path", "/dev/null", "a dotted name");
    auto& rate = addParam<double>("rate_hz", 20, "rate of the output timer").max(1000);
    auto& out = addOutPort<RTC::TimedDouble>("out");
    addTimer(rate, [&out, &gain] {
      RTC::TimedDouble sample{};
      sample.tm = tavrin::now();
      sample.data = gain.get();
      out.write(sample);
    });
    // A section of the params file that is the component's own to read.
    addParamsSection("calibration", [](const std::string& yaml) {
      return yaml.find("bad") != std::string::npos ? std::string("the table holds 'bad'") : "";
    });
  }
};

TAVRIN_COMPONENT(Settings, Settings, "parameters of every type")
