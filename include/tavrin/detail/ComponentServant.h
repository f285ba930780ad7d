/*
 * Joins a user's component to the runtime object that the manager and peers call. Hook calls
 * arrive at the servant and are forwarded to the component's virtual methods; the add functions go
 * the other way and enter ports, parameters, timers and file sections in the servant's sets. The
 * servant exists as soon as the base constructor has run, so a derived constructor can declare all
 * of these. The references handed back point at heap objects kept in m_owned, which stay put when
 * that vector grows.
 */
#ifndef TAVRIN_DETAIL_COMPONENTSERVANT_H
#define TAVRIN_DETAIL_COMPONENTSERVANT_H

// The kit's side of tavrin::Component: the servant it holds and the
// component's members that need the runtime's port objects. Included by
// <tavrin/Component.h> only; nothing here is for a component's own code.

#pragma push_macro("TAVRIN_INCLUDING_INTERNALS")
#define TAVRIN_INCLUDING_INTERNALS
#include "dataport/service/DataInPort.h"
#include "dataport/service/DataOutPort.h"
#include "middleware/runtime/DataFlowComponentBase.h"
#include "middleware/runtime/Manager.h"
#include "middleware/base/Properties.h"
#include "middleware/runtime/ParameterSet.h"
#include "middleware/runtime/TimerSet.h"
#pragma pop_macro("TAVRIN_INCLUDING_INTERNALS")

namespace tavrin {

// The component's remote object: what the manager, the execution context
// and peers call. It runs the component's hooks and owns its port objects.
class Component::Servant final : public RTC::DataFlowComponentBase {
 public:
  Servant(RTC::Manager* manager, Component& component)
      : RTC::DataFlowComponentBase(manager), m_component(component) {}

  // The way back from servant to component: ComponentAccess::destroy() is given the servant and
  // deletes the component found here.
  Component& component() { return m_component; }

  RTC::ReturnCode_t onInitialize() override { return m_component.onInitialize(); }
  RTC::ReturnCode_t onFinalize() override { return m_component.onFinalize(); }
  RTC::ReturnCode_t onStartup(int id) override { return m_component.onStartup(id); }
  RTC::ReturnCode_t onShutdown(int id) override { return m_component.onShutdown(id); }
  RTC::ReturnCode_t onActivated(int id) override { return m_component.onActivated(id); }
  RTC::ReturnCode_t onDeactivated(int id) override { return m_component.onDeactivated(id); }
  RTC::ReturnCode_t onExecute(int id) override { return m_component.onExecute(id); }
  RTC::ReturnCode_t onAborting(int id) override { return m_component.onAborting(id); }
  RTC::ReturnCode_t onError(int id) override { return m_component.onError(id); }
  RTC::ReturnCode_t onReset(int id) override { return m_component.onReset(id); }
  RTC::ReturnCode_t onStateUpdate(int id) override { return m_component.onStateUpdate(id); }
  RTC::ReturnCode_t onRateChanged(int id) override { return m_component.onRateChanged(id); }
  // The result is assigned only after the call has returned, so an exception leaves `out` as it
  // was; otherwise its former content is replaced, not extended.
  void addProfileProperties(std::vector<std::pair<std::string, std::string>>& out) const override {
    out = m_component.profileProperties();
  }

 private:
  // Not owned: the component owns this servant and outlives it.
  Component& m_component;
};

// The component is still under construction here, so the servant may only keep the reference; a
// hook called now would not reach the derived class.
inline Component::Component(RTC::Manager* manager) : m_servant(new Servant(manager, *this)) {}

// The servant goes first, taking the port objects with it; the typed ports
// they referred to go with the members after.
inline Component::~Component() { delete m_servant; }

// Input and output ports share one set of names, so an input "x" rules out an output "x". Runs
// before anything is built, so a refusal leaves no port behind.
inline void Component::claim(const std::string& name, long slots) {
  if (name.empty()) throw std::invalid_argument("a port needs a name");
  if (slots < 1)
    throw std::invalid_argument("port \"" + name + "\" needs at least one slot, not " +
                                std::to_string(slots));
  if (!m_names.insert(name).second)
    throw std::invalid_argument("the component has a port named \"" + name + "\" already");
}

inline RTC::Properties& Component::addPortNode(const std::string& name) {
  const std::string key = "port.dataport." + name + ".tcp_any";
  // Indexed for its side effect: this makes the node that getNode() then returns.
  m_servant->getProperties()[key];
  return m_servant->getProperties().getNode(key);
}

inline void Component::publish(RTC::PortBase& port) { m_servant->registerPort(port); }

template <class T>
Input<T>& Component::addInPort(const std::string& name, typename Input<T>::Callback onSample,
                               long slots) {
  claim(name, slots);
  // Plain new, because Input's constructor is private and std::make_shared could not call it.
  auto input = std::shared_ptr<Input<T>>(new Input<T>(name, slots, std::move(onSample)));
  Input<T>& handle = *input;
  m_owned.push_back(std::move(input));
  // The port object belongs to the servant from registration on.
  publish(*new RTC::DataInPort(name.c_str(), handle.port(), addPortNode(name)));
  // Installs nothing when the callback is empty.
  handle.attach();
  return handle;
}

template <class T>
Output<T>& Component::addOutPort(const std::string& name, long slots) {
  claim(name, slots);
  auto output = std::shared_ptr<Output<T>>(new Output<T>(name, slots));
  Output<T>& handle = *output;
  m_owned.push_back(std::move(output));
  publish(*new RTC::DataOutPort(name.c_str(), handle.port(), addPortNode(name)));
  return handle;
}

template <class T>
Param<T>& Component::addParam(const std::string& name, T defaultValue,
                              const std::string& description) {
  auto param = std::shared_ptr<Param<T>>(new Param<T>(name, std::move(defaultValue), description));
  Param<T>& handle = *param;
  // If the set refuses the name by throwing, the local pointer still owns the parameter and frees
  // it.
  m_servant->parameters().add(handle.base());
  m_owned.push_back(std::move(param));
  return handle;
}

inline Timer& Component::addTimer(std::chrono::nanoseconds period, std::function<void()> onTick) {
  RTC::TimerSet& timers = m_servant->timers();
  const std::size_t index = timers.add(period, std::move(onTick), "");
  auto timer = std::shared_ptr<Timer>(new Timer(timers, index));
  Timer& handle = *timer;
  m_owned.push_back(std::move(timer));
  return handle;
}

template <class R>
Timer& Component::addTimer(Param<R>& rateHz, std::function<void()> onTick) {
  static_assert(std::is_same_v<R, double> || std::is_same_v<R, std::int64_t>,
                "a timer's rate is a double or std::int64_t parameter, in Hz");
  // Truncates to whole nanoseconds: 50 Hz gives 20000000 ns, 3 Hz gives 333333333 ns.
  auto periodOf = [](R hz) {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
        std::chrono::duration<double>(1.0 / static_cast<double>(hz)));
  };
  const R rate = rateHz.get();
  // Written as a negation so that NaN is refused too.
  if (!(rate > 0))
    throw std::invalid_argument("the rate of a timer, " + rateHz.name() + ", must be above 0");
  Timer& timer = addTimer(periodOf(rate), std::move(onTick));
  m_servant->timers().setRateParameter(timer.m_index, rateHz.name());
  // A rate of 1e-300 Hz has no period either.
  rateHz.onChange([periodOf](const R& hz) -> std::string {
    if (!(hz > 0)) return "a timer's rate must be above 0 Hz";
    // 2e9 Hz would be 0.5 ns, which truncates to 0 and is refused.
    if (periodOf(hz).count() <= 0 || 1.0 / static_cast<double>(hz) > 1e9)
      return "a timer's rate must give a period from 1 ns to 1e9 s";
    return {};
  });
  // The period changes here and not in the onChange() handler, because a handler added later may
  // still refuse the value; followers run only once it is stored.
  rateHz.whenTaken([&timer, periodOf](const R& hz) { timer.setPeriod(periodOf(hz)); });
  return timer;
}

inline void Component::addParamsSection(
    const std::string& key, std::function<std::string(const std::string& yamlText)> onSection) {
  m_servant->parameters().addSection(key, std::move(onSection));
}

}  // namespace tavrin

#endif
