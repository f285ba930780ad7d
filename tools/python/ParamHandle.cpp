/*
 * Gives a Python component typed parameters whose C++ type follows the Python type of the default.
 * add() picks the type and calls make<T>, which declares the parameter on the component, applies
 * bounds or choices, hooks up on_change and hands back closures that hide T. The handle stores
 * those closures, so get(), set() and rateTimer() need no template. The closures refer to a
 * parameter they do not own, so get() and set() hold a PortLife::Use around the call and raise
 * tavrin.Error once the component has ended.
 */
#include "tools/python/ParamHandle.h"

#include <cstdint>
#include <stdexcept>
#include <vector>

#include <pybind11/stl.h>

#include "tools/python/HeldCallable.h"
#include "tools/python/ModuleError.h"
#include "tools/python/PortThreadGil.h"
#include "tools/python/PythonComponent.h"

namespace py = pybind11;

namespace tavrin::python {

namespace {

template <class T>
const char* typeName() {
  if constexpr (std::is_same_v<T, bool>) return "bool";
  else if constexpr (std::is_same_v<T, std::int64_t>) return "int";
  else if constexpr (std::is_same_v<T, double>) return "double";
  else if constexpr (std::is_same_v<T, std::string>) return "string";
  else return "double list";
}

std::string kind(py::handle value) {
  return py::str(value.get_type().attr("__name__")).cast<std::string>();
}

// Python's bool is a subclass of int, so PyLong_Check alone would let True pass as 1.
bool isNumber(py::handle v) {
  return (PyLong_Check(v.ptr()) && !PyBool_Check(v.ptr())) || PyFloat_Check(v.ptr());
}

// The parameter's value from Python; TypeError naming the parameter otherwise.
template <class T>
T fromPython(const std::string& name, py::handle v) {
  auto wrong = [&] {
    return py::type_error("parameter '" + name + "' is a " + typeName<T>() + ", not " + kind(v));
  };
  if constexpr (std::is_same_v<T, bool>) {
    if (!PyBool_Check(v.ptr())) throw wrong();
    return v.cast<bool>();
  } else if constexpr (std::is_same_v<T, std::int64_t>) {
    if (!PyLong_Check(v.ptr()) || PyBool_Check(v.ptr())) throw wrong();
    // Python ints have no size limit: 2**63 passes the type check but not the cast, and becomes a
    // ValueError, since its type is right and only its size is wrong.
    try {
      return v.cast<std::int64_t>();
    } catch (const py::cast_error&) {
      throw py::value_error("parameter '" + name + "': " + py::str(v).cast<std::string>() +
                            " does not fit a 64-bit int");
    }
  } else if constexpr (std::is_same_v<T, double>) {
    if (!isNumber(v)) throw wrong();
    return v.cast<double>();
  } else if constexpr (std::is_same_v<T, std::string>) {
    if (!PyUnicode_Check(v.ptr())) throw wrong();
    return v.cast<std::string>();
  } else {
    if (!PyList_Check(v.ptr()) && !PyTuple_Check(v.ptr())) throw wrong();
    std::vector<double> out;
    // Elements are checked one by one, so [1, 2.5] gives {1.0, 2.5}, [1, True] raises a TypeError
    // naming bool, and an empty list gives an empty vector.
    for (py::handle element : v) {
      if (!isNumber(element))
        throw py::type_error("parameter '" + name + "' is a double list, not a list holding " +
                             kind(element));
      out.push_back(element.cast<double>());
    }
    return out;
  }
}

// Declares the parameter as a T and passes its type-erased accessors to fill. The result travels
// through fill alone; the returned pointer is always null.
template <class T>
std::shared_ptr<ParamHandle> make(PythonComponent& component, const std::string& name, T value,
                                  const std::string& description, py::handle min, py::handle max,
                                  py::handle choices, py::handle onChange,
                                  std::function<void(std::string, std::string,
                                                     std::function<py::object()>,
                                                     std::function<std::string(py::handle)>,
                                                     std::function<tavrin::Timer&(
                                                         PythonComponent&, std::function<void()>)>)>
                                      fill) {
  tavrin::Param<T>& param = component.param<T>(name, std::move(value), description);
  if constexpr (std::is_same_v<T, std::string>) {
    if (!min.is_none() || !max.is_none())
      throw std::invalid_argument("parameter " + name + ": a string takes choices, not min or max");
    if (!choices.is_none()) param.allowed(choices.cast<std::vector<std::string>>());
  } else if constexpr (std::is_same_v<T, bool>) {
    if (!min.is_none() || !max.is_none() || !choices.is_none())
      throw std::invalid_argument("parameter " + name + ": a bool takes no bounds or choices");
  } else {
    if (!choices.is_none())
      throw std::invalid_argument("parameter " + name + ": choices are for strings");
    using Bound = std::conditional_t<std::is_same_v<T, std::int64_t>, std::int64_t, double>;
    // Bounds go through the same checks as values, so an int parameter refuses a min of 0.5 with a
    // TypeError, while a double or double list parameter takes 0 as 0.0.
    if (!min.is_none()) param.min(fromPython<Bound>(name + "'s min", min));
    if (!max.is_none()) param.max(fromPython<Bound>(name + "'s max", max));
  }
  if (!onChange.is_none()) {
    if (!PyCallable_Check(onChange.ptr()))
      throw py::type_error("the on_change of parameter '" + name + "' is not callable");
    auto held = std::make_shared<HeldCallable>(py::reinterpret_borrow<py::object>(onChange));
    // An empty string accepts the new value and other text refuses it with that reason. None
    // becomes the empty string; any other result is turned into text, so a handler returning False
    // refuses with "False".
    param.onChange([held](const T& next) -> std::string {
      PortThreadGil gil;
      if (!gil.held()) return "the interpreter has ended";
      try {
        py::object verdict = held->get()(py::cast(next));
        if (verdict.is_none()) return "";
        return py::str(verdict).cast<std::string>();
      } catch (py::error_already_set& e) {
        // The refusal's reason is what the handler raised.
        std::string why = py::str(e.value()).cast<std::string>();
        // An exception raised without a message, such as ValueError(), would give an empty reason
        // and so count as acceptance; its type name stands in.
        return why.empty() ? py::str(e.type().attr("__name__")).cast<std::string>() : why;
      }
    });
  }
  auto get = [&param]() -> py::object { return py::cast(param.get()); };
  auto set = [&param, name](py::handle v) -> std::string {
    // Conversion reads Python objects, so it comes before the interpreter lock is released.
    // param.set then runs without the lock, which the on_change handler takes for itself through
    // PortThreadGil.
    T next = fromPython<T>(name, v);
    py::gil_scoped_release unlocked;
    return param.set(next);
  };
  std::function<tavrin::Timer&(PythonComponent&, std::function<void()>)> rate;
  // Only a single number can be a rate; for the other types the function stays empty, which
  // rateTimer() tests for.
  if constexpr (std::is_same_v<T, double> || std::is_same_v<T, std::int64_t>) {
    rate = [&param](PythonComponent& c, std::function<void()> onTick) -> tavrin::Timer& {
      return c.timer(param, std::move(onTick));
    };
  }
  fill(name, typeName<T>(), std::move(get), std::move(set), std::move(rate));
  return nullptr;
}

}  // namespace

std::shared_ptr<ParamHandle> ParamHandle::add(PythonComponent& component, const std::string& name,
                                              py::handle value, const std::string& description,
                                              py::handle min, py::handle max, py::handle choices,
                                              py::handle onChange) {
  auto handle = std::make_shared<ParamHandle>();
  handle->m_life = component.sharedLife();
  auto fill = [&handle](std::string n, std::string type, std::function<py::object()> get,
                        std::function<std::string(py::handle)> set,
                        std::function<tavrin::Timer&(PythonComponent&, std::function<void()>)> rate) {
    handle->m_name = std::move(n);
    handle->m_type = std::move(type);
    handle->m_get = std::move(get);
    handle->m_set = std::move(set);
    handle->m_rateTimer = std::move(rate);
  };
  // bool must be tested before int, or a default of True would make an int parameter. The default
  // fixes the type for good: 1 makes an int that later refuses 1.5, while 1.0 makes a double that
  // accepts 2.
  if (PyBool_Check(value.ptr())) {
    make<bool>(component, name, value.cast<bool>(), description, min, max, choices, onChange, fill);
  } else if (PyLong_Check(value.ptr())) {
    make<std::int64_t>(component, name, fromPython<std::int64_t>(name, value), description, min,
                       max, choices, onChange, fill);
  } else if (PyFloat_Check(value.ptr())) {
    make<double>(component, name, value.cast<double>(), description, min, max, choices, onChange,
                 fill);
  } else if (PyUnicode_Check(value.ptr())) {
    make<std::string>(component, name, value.cast<std::string>(), description, min, max, choices,
                      onChange, fill);
  } else if (PyList_Check(value.ptr()) || PyTuple_Check(value.ptr())) {
    make<std::vector<double>>(component, name, fromPython<std::vector<double>>(name, value),
                              description, min, max, choices, onChange, fill);
  } else {
    throw py::type_error("parameter '" + name + "': a default of " + kind(value) +
                         " gives no parameter type (bool, int, float, str or a list of floats)");
  }
  return handle;
}

py::object ParamHandle::get() const {
  // The Use lasts until the return, covering the read through m_get's reference to the parameter.
  PortLife::Use use(*m_life);
  if (!use) throw ModuleError::raise("parameter '" + m_name + "': its component has ended");
  return m_get();
}

void ParamHandle::set(py::handle value) const {
  std::string why;
  {
    // m_set hands a refusal back as text, and the ValueError is thrown after this block, once the
    // Use has ended.
    PortLife::Use use(*m_life);
    if (!use) throw ModuleError::raise("parameter '" + m_name + "': its component has ended");
    why = m_set(value);
  }
  if (!why.empty()) throw py::value_error(why);
}

tavrin::Timer& ParamHandle::rateTimer(PythonComponent& component, std::function<void()> onTick) const {
  if (!m_rateTimer)
    throw py::type_error("a timer's rate is a double or int parameter, and '" + m_name +
                         "' is a " + m_type);
  return m_rateTimer(component, std::move(onTick));
}

}  // namespace tavrin::python
