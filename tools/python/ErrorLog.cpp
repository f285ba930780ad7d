/*
 * Reports the Python exception now set: in full the first time, as a count after that. report()
 * builds a key from place, exception type and message and looks it up in the map; summarize()
 * later logs the counts above zero and resets them. The component's name and the map are guarded
 * by one mutex, which report() lets go before it logs and prints the traceback.
 */
#include "tools/python/ErrorLog.h"

#include <cstdio>

#include <pybind11/pybind11.h>
#include <tavrin/tavrin.h>

namespace py = pybind11;

namespace tavrin::python {

namespace {

// Kinds of error shown in full per place; beyond them errors are counted.
constexpr std::size_t kShownPerPlace = 8;

}  // namespace

void ErrorLog::setComponent(const std::string& name) {
  std::lock_guard<std::mutex> lock(m_mutex);
  m_component = name;
}

void ErrorLog::report(const std::string& where) {
  py::error_already_set error;
  const std::string type = py::str(error.type().attr("__name__")).cast<std::string>();
  std::string message;
  try {
    // str() runs the exception's own __str__, which may raise in turn.
    message = py::str(error.value()).cast<std::string>();
  } catch (const py::error_already_set&) {
    message = "(its message cannot be shown)";
  }
  const std::string what = where + " raised " + type;
  std::string component;
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    component = m_component;
    std::size_t kinds = 0;
    // rfind() from position 0 is a prefix test, so this counts the keys of this place.
    for (const auto& seen : m_seen) kinds += seen.first.rfind(where + " raised ", 0) == 0 ? 1 : 0;
    const std::string key = what + "\n" + message;
    auto it = m_seen.find(key);
    if (it != m_seen.end()) {
      ++it->second;
      return;
    }
    if (kinds >= kShownPerPlace) {
      // The ninth kind makes this entry 1, so summarize() mentions it though it was not shown.
      ++m_seen[where + " raised further kinds of exception\n"];
      return;
    }
    // 0, as the one shown below is not counted.
    m_seen.emplace(key, 0);
  }
  RTC::Logger::error(component + ": " + what + ": " + RTC::Logger::oneLine(message) +
                     " (the component goes on; the same again is counted, not shown)");
  try {
    py::object lines = py::module_::import("traceback")
                           .attr("format_exception")(error.type(), error.value(), error.trace());
    std::string text;
    for (py::handle line : lines) text += line.cast<std::string>();
    std::fputs(text.c_str(), stderr);
    std::fflush(stderr);
  } catch (const py::error_already_set&) {
  }
}

void ErrorLog::summarize() {
  std::lock_guard<std::mutex> lock(m_mutex);
  for (auto& [key, more] : m_seen) {
    if (more == 0) continue;
    RTC::Logger::error(m_component + ": " + key.substr(0, key.find('\n')) + " " +
                       std::to_string(more) + " more time" + (more == 1 ? "" : "s"));
    more = 0;
  }
}

}  // namespace tavrin::python
