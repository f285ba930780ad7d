#ifndef TAVRIN_TOOLS_PYTHON_PYTHONCOMPONENT_H
#define TAVRIN_TOOLS_PYTHON_PYTHONCOMPONENT_H

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <utility>

#include <pybind11/pybind11.h>
#include <tavrin/tavrin.h>

#include "tools/python/ErrorLog.h"
#include "tools/python/PortLife.h"

namespace tavrin::python {

// The C++ side of a component written in Python: a kit component whose
// ports the Python object declares (through SampleType, for any carried
// type) and whose lifecycle hooks call the Python object's on_activated(),
// on_deactivated(), on_execute() and on_finalize() when its class defines
// them, with the interpreter lock taken on the execution context's thread.
//
// The runtime owns it (made by tavrin.run(), deleted when the process
// ends); the Python object holds only a pointer, which the destructor
// clears.
//
// Threads: hooks on the execution context's thread, callbacks on the
// ports' threads; an exception from Python is logged once per place and
// kind (see ErrorLog), and the component goes on.
class PythonComponent : public tavrin::Component {
 public:
  PythonComponent(RTC::Manager* manager, std::string typeName);
  ~PythonComponent() override;

  // Ports for SampleTypeOf<T>: inline, as another extension calls them.
  template <class T>
  tavrin::Input<T>& inPort(const std::string& name, typename tavrin::Input<T>::Callback onSample) {
    return addInPort<T>(name, std::move(onSample));
  }
  template <class T>
  tavrin::Output<T>& outPort(const std::string& name) {
    return addOutPort<T>(name);
  }

  // Parameters and timers, as the kit declares them.
  template <class T>
  tavrin::Param<T>& param(const std::string& name, T value, const std::string& description) {
    return addParam<T>(name, std::move(value), description);
  }
  tavrin::Timer& timer(std::chrono::nanoseconds period, std::function<void()> onTick) {
    return addTimer(period, std::move(onTick));
  }
  template <class R>
  tavrin::Timer& timer(tavrin::Param<R>& rateHz, std::function<void()> onTick) {
    return addTimer(rateHz, std::move(onTick));
  }

  const std::string& typeName() const { return m_typeName; }
  // "Scaler0" once the runtime has named the instance, the type name before.
  std::string instanceName();
  PortLife& life() { return *m_life; }
  std::shared_ptr<PortLife> sharedLife() { return m_life; }

  // The Python object, held until the component goes; `detach` is called
  // (with the interpreter lock) when it does. Interpreter lock held.
  void bind(pybind11::object self, std::function<void()> detach);

  // Where the exceptions of its Python code are logged; shared with the
  // ports' callbacks.
  std::shared_ptr<ErrorLog> errors() { return m_errors; }

  RTC::ReturnCode_t onActivated(int ec_id) override;
  RTC::ReturnCode_t onDeactivated(int ec_id) override;
  RTC::ReturnCode_t onExecute(int ec_id) override;
  RTC::ReturnCode_t onFinalize() override;

 private:
  RTC::ReturnCode_t hook(const char* method);

  std::string m_typeName;
  std::shared_ptr<PortLife> m_life = std::make_shared<PortLife>();
  pybind11::object m_self;
  std::function<void()> m_detach;
  bool m_hasExecute = false;

  std::shared_ptr<ErrorLog> m_errors;
};

}  // namespace tavrin::python

#endif
