#ifndef TAVRIN_TOOLS_PYTHON_COMPONENTHANDLE_H
#define TAVRIN_TOOLS_PYTHON_COMPONENTHANDLE_H

#include <string>

namespace tavrin::python {

class PythonComponent;

// The C++ part of a tavrin.Component object: the runtime's component it
// declares ports on, while that lives (tavrin.run() makes it and the
// runtime deletes it; the pointer is cleared then).
//
// Threads: with the interpreter lock held.
struct ComponentHandle {
  PythonComponent* core = nullptr;
  std::string typeName;
  std::string instanceName;
  // Set once the component is registered: ports are declared before.
  bool sealed = false;
};

}  // namespace tavrin::python

#endif
