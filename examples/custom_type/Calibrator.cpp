// A component on a type of the user's own IDL: corrects every reading by a
// fixed offset. The type's generated header comes before the kit's.
#include <Lab.hh>
#include <tavrin/tavrin.h>

TAVRIN_BATCH_SEQUENCE(Lab::Reading, Lab::ReadingSeq);

class Calibrator : public tavrin::Component {
 public:
  explicit Calibrator(RTC::Manager* manager) : Component(manager) {
    auto& out = addOutPort<Lab::Reading>("out");
    addInPort<Lab::Reading>("in", [&out](const Lab::Reading& reading) {
      Lab::Reading corrected = reading;
      corrected.celsius += kOffset;
      out.write(corrected);
    });
  }

 private:
  static constexpr double kOffset = 0.5;
};

TAVRIN_COMPONENT(Calibrator, Calibrator, "adds 0.5 degrees to every reading")
