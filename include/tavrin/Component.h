#ifndef TAVRIN_COMPONENT_H
#define TAVRIN_COMPONENT_H

#include <memory>
#include <set>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#pragma push_macro("TAVRIN_INCLUDING_INTERNALS")
#define TAVRIN_INCLUDING_INTERNALS
#include "dataport/DataInPort.h"
#include "dataport/DataOutPort.h"
#include "middleware/DataFlowComponentBase.h"
#include "middleware/Manager.h"
#pragma pop_macro("TAVRIN_INCLUDING_INTERNALS")
#include "tavrin/Input.h"
#include "tavrin/Output.h"

namespace tavrin {

// Base of a user's component: declare its ports in the constructor with
// addInPort() and addOutPort(), and the kit builds, publishes and owns
// them; override the lifecycle hooks (onExecute() for periodic work, ...)
// if the component needs them.
//
//   class Doubler : public tavrin::Component {
//    public:
//     explicit Doubler(RTC::Manager* m) : Component(m) {
//       auto& out = addOutPort<RTC::TimedDouble>("out");
//       addInPort<RTC::TimedDouble>("in", [&out](const RTC::TimedDouble& s) {
//         RTC::TimedDouble doubled = s;
//         doubled.data *= 2;
//         out.write(doubled);
//       });
//     }
//   };
//
// A port is reachable by peers once the component is registered, after its
// constructor; an input's callback may run from then on, on ORB threads.
// Ports and callbacks live until the component is deleted.
class Component : public RTC::DataFlowComponentBase {
 public:
  explicit Component(RTC::Manager* manager) : RTC::DataFlowComponentBase(manager) {}

 protected:
  // An input port named `name` with `slots` places; `onSample` (may be
  // empty) gets every sample written into it.
  template <class T>
  Input<T>& addInPort(const std::string& name, typename Input<T>::Callback onSample = {},
                      long slots = 64) {
    claim(name, slots);
    auto input = std::make_shared<Input<T>>(name, slots, std::move(onSample));
    Input<T>& handle = *input;
    m_owned.push_back(std::move(input));
    // The port object belongs to the component base from registration on.
    registerPort(*new RTC::DataInPort(name.c_str(), handle.port(), node(name)));
    handle.attach();
    return handle;
  }

  // An output port named `name` with `slots` places.
  template <class T>
  Output<T>& addOutPort(const std::string& name, long slots = 8) {
    claim(name, slots);
    auto output = std::make_shared<Output<T>>(name, slots);
    Output<T>& handle = *output;
    m_owned.push_back(std::move(output));
    registerPort(*new RTC::DataOutPort(name.c_str(), handle.port(), node(name)));
    return handle;
  }

 private:
  void claim(const std::string& name, long slots) {
    if (name.empty()) throw std::invalid_argument("a port needs a name");
    if (slots < 1)
      throw std::invalid_argument("port \"" + name + "\" needs at least one slot, not " +
                                  std::to_string(slots));
    if (!m_names.insert(name).second)
      throw std::invalid_argument("the component has a port named \"" + name + "\" already");
  }
  RTC::Properties& node(const std::string& name) {
    const std::string key = "port.dataport." + name + ".tcp_any";
    m_properties[key];
    return m_properties.getNode(key);
  }

  std::set<std::string> m_names;
  // The typed ports, which the port objects refer to.
  std::vector<std::shared_ptr<void>> m_owned;
};

}  // namespace tavrin

#endif
