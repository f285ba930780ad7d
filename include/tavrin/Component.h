#ifndef TAVRIN_COMPONENT_H
#define TAVRIN_COMPONENT_H

#include <memory>
#include <set>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include <RTC.hh>

#include "tavrin/Input.h"
#include "tavrin/Output.h"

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

 protected:
  // An input port named `name` with `slots` places; `onSample` (may be
  // empty) gets every sample written into it.
  template <class T>
  Input<T>& addInPort(const std::string& name, typename Input<T>::Callback onSample = {},
                      long slots = 64);

  // An output port named `name` with `slots` places.
  template <class T>
  Output<T>& addOutPort(const std::string& name, long slots = 8);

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
