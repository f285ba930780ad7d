#ifndef TAVRIN_TOOLS_PYTHON_PORTTHREADGIL_H
#define TAVRIN_TOOLS_PYTHON_PORTTHREADGIL_H

#include <Python.h>

namespace tavrin::python {

// Holds the interpreter lock for a scope, on any thread: an ORB thread that
// delivers a sample, a connection's or a timer's thread, or a Python thread
// that let the lock go. A thread that never ran Python gets a thread state
// the first time and keeps it, so that each later scope only takes and
// gives back the lock (a thread state made and freed per sample would cost
// more than the sample's Python call).
//
// `held()` is false once the interpreter is finalizing: the scope then
// takes nothing and the caller must not touch Python.
class PortThreadGil {
 public:
  PortThreadGil() {
    if (Py_IsInitialized() == 0 || _Py_IsFinalizing() != 0) return;
    if (PyGILState_GetThisThreadState() == nullptr) {
      // This thread's own state, kept from here on: the count it leaves
      // keeps the state when the scopes below give theirs back.
      PyGILState_Ensure();
      PyEval_SaveThread();
    }
    m_state = PyGILState_Ensure();
    m_held = true;
  }
  ~PortThreadGil() {
    if (m_held) PyGILState_Release(m_state);
  }

  PortThreadGil(const PortThreadGil&) = delete;
  PortThreadGil& operator=(const PortThreadGil&) = delete;

  bool held() const { return m_held; }

 private:
  PyGILState_STATE m_state{};
  bool m_held = false;
};

}  // namespace tavrin::python

#endif
