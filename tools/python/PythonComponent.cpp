/*
 * Forwards a component's lifecycle calls to its Python object. hook() takes the interpreter lock,
 * calls the method if the object has it, and turns a Python exception into a log entry and
 * RTC_ERROR. bind() has to come first: without an object the hooks return RTC_OK and do nothing.
 */
#include "tools/python/PythonComponent.h"

#include "tools/python/PortThreadGil.h"

namespace py = pybind11;

namespace tavrin::python {

PythonComponent::PythonComponent(RTC::Manager* manager, std::string typeName)
    : Component(manager), m_typeName(std::move(typeName)), m_errors(std::make_shared<ErrorLog>(m_typeName)) {}

PythonComponent::~PythonComponent() {
  // No write reaches a port after this; callbacks under way end first.
  m_life->close();
  PortThreadGil gil;
  m_errors->summarize();
  if (!gil.held()) {
    // The interpreter is gone: its objects cannot be let go any more.
    m_self.release();
    return;
  }
  if (m_detach) m_detach();
  m_detach = nullptr;
  m_self = py::object();
}

std::string PythonComponent::instanceName() {
  const std::string& name = detail::ComponentAccess::servant(*this).getInstanceName();
  return name.empty() ? m_typeName : name;
}

void PythonComponent::bind(py::object self, std::function<void()> detach) {
  m_self = std::move(self);
  m_detach = std::move(detach);
  // Looked up once here, so an on_execute given to the object later is not called; without one,
  // onExecute() never takes the interpreter lock.
  m_hasExecute = py::hasattr(m_self, "on_execute");
}

RTC::ReturnCode_t PythonComponent::hook(const char* method) {
  PortThreadGil gil;
  if (!gil.held() || !m_self) return RTC::RTC_OK;
  try {
    if (!py::hasattr(m_self, method)) return RTC::RTC_OK;
    m_self.attr(method)();
    return RTC::RTC_OK;
  } catch (py::error_already_set& e) {
    // Makes the exception Python's current error again before report(), which is handed just the
    // place.
    e.restore();
    m_errors->report(std::string(method) + "()");
    return RTC::RTC_ERROR;
  }
}

RTC::ReturnCode_t PythonComponent::onActivated(int) { return hook("on_activated"); }
RTC::ReturnCode_t PythonComponent::onDeactivated(int) { return hook("on_deactivated"); }
RTC::ReturnCode_t PythonComponent::onExecute(int) {
  return m_hasExecute ? hook("on_execute") : RTC::RTC_OK;
}
RTC::ReturnCode_t PythonComponent::onFinalize() { return hook("on_finalize"); }

}  // namespace tavrin::python
