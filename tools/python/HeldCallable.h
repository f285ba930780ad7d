#ifndef TAVRIN_TOOLS_PYTHON_HELDCALLABLE_H
#define TAVRIN_TOOLS_PYTHON_HELDCALLABLE_H

#include <utility>

#include <pybind11/pybind11.h>

#include "tools/python/PortThreadGil.h"

namespace tavrin::python {

// A Python callable held by the runtime's side (a timer's tick, a
// parameter's check), which may let it go on any thread: the reference is
// dropped with the interpreter lock taken, or kept when the interpreter
// has ended.
class HeldCallable {
 public:
  explicit HeldCallable(pybind11::object callable) : m_callable(std::move(callable)) {}
  ~HeldCallable() {
    PortThreadGil gil;
    if (gil.held()) {
      m_callable = pybind11::object();
    } else {
      m_callable.release();
    }
  }

  HeldCallable(const HeldCallable&) = delete;
  HeldCallable& operator=(const HeldCallable&) = delete;

  // With the interpreter lock held.
  const pybind11::object& get() const { return m_callable; }

 private:
  pybind11::object m_callable;
};

}  // namespace tavrin::python

#endif
