#ifndef TAVRIN_COMPONENT_H
#define TAVRIN_COMPONENT_H

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <set>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include <RTC.hh>

#include "tavrin/Input.h"
#include "tavrin/Output.h"
#include "tavrin/Param.h"
#include "tavrin/Timer.h"

namespace RTC {
class Manager;
class PortBase;
class Properties;
}  // namespace RTC

namespace tavrin {

namespace detail {
struct ComponentAccess;
}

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
//
// The component's remote object (its CORBA servant, with the operations
// peers and the manager call) is a member of the kit's, not a base: a
// component sees only its ports and its hooks.
class Component {
 public:
  explicit Component(RTC::Manager* manager);
  virtual ~Component();

  Component(const Component&) = delete;
  Component& operator=(const Component&) = delete;

  // Lifecycle hooks, run by the component's execution context one at a
  // time: each succeeds and does nothing unless overridden. An exception
  // from a hook counts as RTC::RTC_ERROR.
  virtual RTC::ReturnCode_t onInitialize() { return RTC::RTC_OK; }
  virtual RTC::ReturnCode_t onFinalize() { return RTC::RTC_OK; }
  virtual RTC::ReturnCode_t onStartup(int ec_id) { return RTC::RTC_OK; }
  virtual RTC::ReturnCode_t onShutdown(int ec_id) { return RTC::RTC_OK; }
  virtual RTC::ReturnCode_t onActivated(int ec_id) { return RTC::RTC_OK; }
  virtual RTC::ReturnCode_t onDeactivated(int ec_id) { return RTC::RTC_OK; }
  virtual RTC::ReturnCode_t onExecute(int ec_id) { return RTC::RTC_OK; }
  virtual RTC::ReturnCode_t onAborting(int ec_id) { return RTC::RTC_OK; }
  virtual RTC::ReturnCode_t onError(int ec_id) { return RTC::RTC_OK; }
  virtual RTC::ReturnCode_t onReset(int ec_id) { return RTC::RTC_OK; }
  virtual RTC::ReturnCode_t onStateUpdate(int ec_id) { return RTC::RTC_OK; }
  virtual RTC::ReturnCode_t onRateChanged(int ec_id) { return RTC::RTC_OK; }

  // Entries (key, value) added to the component's profile properties, which
  // `flowctl show` lists: asked for each time a peer reads the profile, on
  // that peer's ORB thread, so live figures such as counters stay current.
  // Must be quick and thread-safe; an exception leaves the entries out.
  virtual std::vector<std::pair<std::string, std::string>> profileProperties() const {
    return {};
  }

 protected:
  // An input port named `name` with `slots` places; `onSample` (may be
  // empty) gets every sample written into it.
  template <class T>
  Input<T>& addInPort(const std::string& name, typename Input<T>::Callback onSample = {},
                      long slots = 64);

  // An output port named `name` with `slots` places.
  template <class T>
  Output<T>& addOutPort(const std::string& name, long slots = 8);

  // A parameter (see Param): T is bool, std::int64_t, double, std::string
  // or std::vector<double>; the name holds letters, digits, '_' and '.'.
  // Throws std::invalid_argument for a bad or taken name.
  template <class T>
  Param<T>& addParam(const std::string& name, T defaultValue, const std::string& description = "");

  // A timer (see Timer) that calls `onTick` every `period`.
  Timer& addTimer(std::chrono::nanoseconds period, std::function<void()> onTick);
  // A timer whose rate in Hz is the parameter `rateHz`: setting it changes
  // the period from then on, and a rate of 0 or less is refused.
  template <class R>
  Timer& addTimer(Param<R>& rateHz, std::function<void()> onTick);

  // A top-level key of --params-file that the component reads itself (a
  // structured value, not a parameter): when the file holds `key`, `onSection`
  // gets the YAML text of its value before the component is initialised,
  // and returns "" to accept it or the reason it does not, which ends the
  // start with one line naming file, key and reason (status 2).
  void addParamsSection(const std::string& key,
                        std::function<std::string(const std::string& yamlText)> onSection);

 private:
  class Servant;
  friend struct detail::ComponentAccess;

  void claim(const std::string& name, long slots);
  // Creates the port's node in the component's property tree
  // (port.dataport.NAME.tcp_any).
  RTC::Properties& addPortNode(const std::string& name);
  // Hands the port object to the servant, which owns it from then on.
  void publish(RTC::PortBase& port);

  std::set<std::string> m_names;
  // The typed ports, which the port objects refer to; destroyed after the
  // servant, and with it the port objects, is gone.
  std::vector<std::shared_ptr<void>> m_owned;
  Servant* m_servant;
};

}  // namespace tavrin

#include "tavrin/detail/ComponentAccess.h"
#include "tavrin/detail/ComponentServant.h"

#endif
