// Built against the public kit, this compiles: the umbrella header brings
// everything a component needs.
#include <tavrin/tavrin.h>

#include <type_traits>

// ... and no ACE header with it: the runtime keeps ACE in its own sources.
#ifdef ACE_CONFIG_MACROS_H
#error "the kit's public headers pull ACE into a component's compile"
#endif

// Seen from the component, the kit's servant is not a base: none of its
// remote operations is a member of the component.
template <class C, class = void>
struct HasExit : std::false_type {};
template <class C>
struct HasExit<C, std::void_t<decltype(&C::exit)>> : std::true_type {};
template <class C, class = void>
struct HasRegisterPort : std::false_type {};
template <class C>
struct HasRegisterPort<C, std::void_t<decltype(&C::registerPort)>> : std::true_type {};
static_assert(!HasExit<tavrin::Component>::value, "a component is not its servant");
static_assert(!HasRegisterPort<tavrin::Component>::value, "a component is not its servant");

class Echo : public tavrin::Component {
 public:
  explicit Echo(RTC::Manager* manager) : Component(manager) {
    auto& out = addOutPort<RTC::TimedString>("out");
    addInPort<RTC::TimedString>("in", [&out](const RTC::TimedString& s) { out.write(s); });
  }
};

TAVRIN_MODULE(Echo, Echo, "passes text on")

int main() {
  RTC::TimedString s;
  s.tm = tavrin::now();
  return s.tm.sec > 0 ? 0 : 1;
}
