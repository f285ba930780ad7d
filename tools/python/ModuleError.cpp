/*
 * Creates the Python exception type tavrin.Error and builds instances of it for C++ code to throw.
 * One process-wide type pointer joins the two steps: define() fills it and raise() calls it, so
 * define() must run first.
 */
#include "tools/python/ModuleError.h"

namespace py = pybind11;

namespace tavrin::python {

namespace {

PyObject* g_type = nullptr;  // tavrin.Error, kept for the process's life

}  // namespace

void ModuleError::define(py::module_& module) {
  if (g_type == nullptr) {
    g_type = PyErr_NewExceptionWithDoc(
        "tavrin.Error",
        "A remote side refused, is not there or did not answer, or a call was malformed: "
        "the message is flowctl's line for it, `status` flowctl's exit status (1 failed, "
        "2 bad usage).",
        nullptr, nullptr);
  }
  module.attr("Error") = py::reinterpret_borrow<py::object>(g_type);
}

py::error_already_set ModuleError::raise(const std::string& message, int status) {
  py::object error = py::reinterpret_borrow<py::object>(g_type)(py::str(message));
  error.attr("status") = status;
  PyErr_SetObject(g_type, error.ptr());
  // The constructor fetches the pending Python error, so PyErr_SetObject must come before it.
  return py::error_already_set();
}

}  // namespace tavrin::python
