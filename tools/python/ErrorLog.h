#ifndef TAVRIN_TOOLS_PYTHON_ERRORLOG_H
#define TAVRIN_TOOLS_PYTHON_ERRORLOG_H

#include <map>
#include <mutex>
#include <string>

namespace tavrin::python {

// The exceptions that a Python component's callbacks and hooks raised:
// the first of each kind and message per place is logged on standard error
// with the component's name and its traceback; the same again is only
// counted (a callback that fails on every sample would otherwise bury
// everything else), and the counts are logged by summarize().
//
// Shared by the component and its ports' callbacks, which may still run
// while the component is being deleted.
//
// Threads: any; report() with the interpreter lock held.
class ErrorLog {
 public:
  explicit ErrorLog(std::string component) : m_component(std::move(component)) {}

  void setComponent(const std::string& name);

  // Takes the Python exception now set (and clears it), raised by `where`
  // ("the callback of port 'in'").
  void report(const std::string& where);

  // One line per kind that came again after it was shown.
  void summarize();

 private:
  std::mutex m_mutex;  // guards everything below
  std::string m_component;
  // Per place, kind and message: how often it came after the first.
  std::map<std::string, unsigned long> m_seen;
};

}  // namespace tavrin::python

#endif
