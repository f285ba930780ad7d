#ifndef TAVRIN_TOOLS_PYTHON_MODULEERROR_H
#define TAVRIN_TOOLS_PYTHON_MODULEERROR_H

#include <string>

#include <pybind11/pybind11.h>

namespace tavrin::python {

// tavrin.Error: what the module raises for a remote side that refuses, is
// not there or does not answer, and for bad usage that flowctl also
// refuses. Its message is flowctl's one line for the same failure, and
// `status` flowctl's exit status (1 failed, 2 bad usage).
class ModuleError {
 public:
  static void define(pybind11::module_& module);

  // Sets tavrin.Error(message) as the Python exception and returns the
  // C++ exception that carries it to Python: `throw ModuleError::raise(...)`.
  static pybind11::error_already_set raise(const std::string& message, int status = 1);
};

}  // namespace tavrin::python

#endif
