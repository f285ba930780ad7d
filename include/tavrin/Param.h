#ifndef TAVRIN_PARAM_H
#define TAVRIN_PARAM_H

#include <algorithm>
#include <cstdint>
#include <exception>
#include <functional>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#pragma push_macro("TAVRIN_INCLUDING_INTERNALS")
#define TAVRIN_INCLUDING_INTERNALS
#include "middleware/runtime/ParameterBase.h"
#include "middleware/runtime/ParameterText.h"
#pragma pop_macro("TAVRIN_INCLUDING_INTERNALS")
#include "tavrin/detail/ParamTraits.h"

namespace tavrin {

class Component;

// A declared setting of a component, of type bool, std::int64_t, double,
// std::string or std::vector<double>; made by Component::addParam() and
// living as long as the component:
//
//   auto& gain = addParam<double>("gain", 2.0, "factor applied to every sample");
//   gain.range(0.0, 100.0);
//   gain.onChange([](double g) { return g == 0 ? std::string("0 mutes the output") : ""; });
//   ...
//   doubled.data = sample.data * gain.get();
//
// Its value is set at start (--param NAME=VALUE, --params-file) and while
// the component runs (`flowctl param set`, a system file, the dashboard,
// or set() from the component's own code). Every new value is checked
// against the bounds and then handed to each onChange() handler, before it
// is taken; a handler that returns a reason (non-empty) refuses it, the
// old value stays and the reason goes back to whoever set it.
//
// Threads: get() from any thread, lock-free and cheap (an atomic load);
// for strings and lists it returns a reference that stays valid while the
// component lives. set() from any thread; the handlers of one parameter
// run one set at a time, on the thread that sets (an ORB thread for a
// remote set). Bounds and handlers are declared in the constructor.
template <class T>
class Param final : private RTC::ParameterBase {
  using Traits = detail::ParamTraits<T>;
  using Bound = typename Traits::BoundType;

 public:
  using Value = T;
  // A refusal's reason, or "" to let the value through.
  using Check = std::function<std::string(const T& newValue)>;

  typename Traits::Read get() const { return m_store.get(); }

  // "" when the value was taken, else why not (the same line `flowctl
  // param set` prints).
  std::string set(const T& value) { return assign(value).reason; }

  Param& onChange(Check check) {
    if (!check) throw std::invalid_argument("parameter " + name() + ": an empty onChange handler");
    std::lock_guard<std::mutex> lock(m_setMutex);
    m_checks.push_back(std::move(check));
    return *this;
  }

  // Bounds of a number (of each number of a list), inclusive. Throw
  // std::invalid_argument when the default lies outside.
  template <class B = Bound, class = std::enable_if_t<!std::is_void_v<B>>>
  Param& min(typename std::common_type<B>::type bound) {
    m_min = bound;
    checkDefault();
    return *this;
  }
  template <class B = Bound, class = std::enable_if_t<!std::is_void_v<B>>>
  Param& max(typename std::common_type<B>::type bound) {
    m_max = bound;
    checkDefault();
    return *this;
  }
  template <class B = Bound, class = std::enable_if_t<!std::is_void_v<B>>>
  Param& range(typename std::common_type<B>::type low, typename std::common_type<B>::type high) {
    if (high < low) throw std::invalid_argument("parameter " + name() + ": an empty range");
    m_min = low;
    m_max = high;
    checkDefault();
    return *this;
  }
  // The only values a string parameter takes.
  template <class U = T, class = std::enable_if_t<std::is_same_v<U, std::string>>>
  Param& allowed(std::vector<std::string> values) {
    if (values.empty()) throw std::invalid_argument("parameter " + name() + ": no allowed value");
    m_allowed = std::move(values);
    checkDefault();
    return *this;
  }

  using RTC::ParameterBase::description;
  using RTC::ParameterBase::name;
  const T& defaultValue() const { return m_default; }

 private:
  friend class Component;

  Param(const std::string& name, T defaultValue, const std::string& description)
      : RTC::ParameterBase(name, Traits::kName, description), m_default(defaultValue),
        m_store(std::move(defaultValue)) {}

  static std::string text(const T& value) { return RTC::ParameterText::format(value); }
  template <class B>
  static std::string boundText(const std::optional<B>& bound) {
    return bound ? RTC::ParameterText::format(*bound) : std::string();
  }

  // Bounds and allowed values; Taken when the value meets them.
  Outcome meetsBounds(const T& value) const {
    if constexpr (std::is_same_v<T, std::string>) {
      if (!m_allowed.empty() &&
          std::find(m_allowed.begin(), m_allowed.end(), value) == m_allowed.end())
        return notAllowed(value);
    } else if constexpr (std::is_same_v<T, std::vector<double>>) {
      for (double element : value) {
        if (m_min && element < *m_min) return belowMinimum(text(value), boundText(m_min));
        if (m_max && element > *m_max) return aboveMaximum(text(value), boundText(m_max));
      }
    } else if constexpr (!std::is_void_v<Bound>) {
      if (m_min && value < *m_min) return belowMinimum(text(value), text(*m_min));
      if (m_max && value > *m_max) return aboveMaximum(text(value), text(*m_max));
    }
    return {};
  }

  void checkDefault() const {
    const Outcome outcome = meetsBounds(m_default);
    if (!outcome.taken())
      throw std::invalid_argument("the default of " + outcome.reason);
  }

  Outcome assign(const T& value) {
    std::lock_guard<std::mutex> lock(m_setMutex);
    const Outcome bounds = meetsBounds(value);
    if (!bounds.taken()) return bounds;
    for (const Check& check : m_checks) {
      std::string why;
      try {
        why = check(value);
      } catch (const std::exception& e) {
        why = e.what()[0] != '\0' ? e.what() : "its handler threw";
      } catch (...) {
        why = "its handler threw";
      }
      if (!why.empty()) return refusedBy(text(value), why);
    }
    m_store.put(value);
    for (const auto& taken : m_taken) taken(value);
    return {};
  }

  // RTC::ParameterBase
  std::string valueText() const override { return text(get()); }
  std::string defaultText() const override { return text(m_default); }
  std::string minimumText() const override {
    if constexpr (std::is_void_v<Bound>) return {};
    else return boundText(m_min);
  }
  std::string maximumText() const override {
    if constexpr (std::is_void_v<Bound>) return {};
    else return boundText(m_max);
  }
  std::vector<std::string> allowedValues() const override { return m_allowed; }
  Outcome assignText(const std::string& given) override {
    T value{};
    if constexpr (std::is_same_v<T, std::string>) {
      value = given;
    } else if (!RTC::ParameterText::parse(given, value)) {
      return malformed(given);
    }
    return assign(value);
  }

  // Runs after a value was taken, under the set lock: the kit's own
  // followers (a timer whose rate the parameter is).
  void whenTaken(std::function<void(const T&)> follower) {
    std::lock_guard<std::mutex> lock(m_setMutex);
    m_taken.push_back(std::move(follower));
  }
  RTC::ParameterBase& base() { return *this; }

  using BoundSlot = std::conditional_t<std::is_void_v<Bound>, char, Bound>;
  const T m_default;
  typename Traits::Store m_store;
  std::mutex m_setMutex;
  std::vector<Check> m_checks;
  std::vector<std::function<void(const T&)>> m_taken;
  std::optional<BoundSlot> m_min;
  std::optional<BoundSlot> m_max;
  std::vector<std::string> m_allowed;
};

}  // namespace tavrin

#endif
