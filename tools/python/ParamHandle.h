#ifndef TAVRIN_TOOLS_PYTHON_PARAMHANDLE_H
#define TAVRIN_TOOLS_PYTHON_PARAMHANDLE_H

#include <functional>
#include <memory>
#include <string>

#include <pybind11/pybind11.h>
#include <tavrin/tavrin.h>

#include "tools/python/PortLife.h"

namespace tavrin::python {

class PythonComponent;

// tavrin.Param: a parameter of a Python component, the kit's Param<T> of
// the type its default has (bool, int, float, str, a list of floats).
// get() is the kit's lock-free read; set() goes through the parameter's
// bounds and on_change handlers as a remote set does.
//
// Threads: any Python thread.
class ParamHandle {
 public:
  // Makes the parameter on `component` (interpreter lock held). Throws
  // std::invalid_argument for a bad name, default or bound, pybind11's
  // type_error for a default of no parameter type.
  static std::shared_ptr<ParamHandle> add(PythonComponent& component, const std::string& name,
                                          pybind11::handle defaultValue,
                                          const std::string& description, pybind11::handle min,
                                          pybind11::handle max, pybind11::handle choices,
                                          pybind11::handle onChange);

  const std::string& name() const { return m_name; }
  // "bool", "int", "double", "string", "double list".
  const std::string& type() const { return m_type; }

  pybind11::object get() const;
  // Raises ValueError with the parameter's refusal line when refused.
  void set(pybind11::handle value) const;

  // A timer at this parameter's rate in Hz (a double or int parameter).
  tavrin::Timer& rateTimer(PythonComponent& component, std::function<void()> onTick) const;

 private:
  std::string m_name;
  std::string m_type;
  std::shared_ptr<PortLife> m_life;
  std::function<pybind11::object()> m_get;
  std::function<std::string(pybind11::handle)> m_set;  // "" taken, else why not
  std::function<tavrin::Timer&(PythonComponent&, std::function<void()>)> m_rateTimer;
};

}  // namespace tavrin::python

#endif
