#ifndef TAVRIN_DETAIL_PARAMTRAITS_H
#define TAVRIN_DETAIL_PARAMTRAITS_H

// What the kit's typed parameter needs to know of each value type: its
// name on the wire, its text form, and where the value is kept. Included
// by <tavrin/Param.h> only.

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <type_traits>
#include <vector>

#pragma push_macro("TAVRIN_INCLUDING_INTERNALS")
#define TAVRIN_INCLUDING_INTERNALS
#include "middleware/runtime/ParameterText.h"
#pragma pop_macro("TAVRIN_INCLUDING_INTERNALS")

namespace tavrin {

namespace detail {

template <class T>
struct ParamTraits {
  static_assert(sizeof(T) == 0,
                "a parameter is bool, std::int64_t, double, std::string or std::vector<double>");
};

// A number, a flag: kept in an atomic of its own, read without a lock.
template <class T, class Bound>
struct ScalarParamTraits {
  using Read = T;
  using BoundType = Bound;
  class Store {
   public:
    explicit Store(T value) : m_value(value) {}
    T get() const { return m_value.load(std::memory_order_acquire); }
    void put(const T& value) { m_value.store(value, std::memory_order_release); }

   private:
    static_assert(std::atomic<T>::is_always_lock_free, "a parameter's value is read lock-free");
    std::atomic<T> m_value;
  };
};

// A string or a list: each value set is a block of its own that is never
// changed nor freed while the component lives, and readers follow one
// atomic pointer to the newest, so a reader holds no lock and a reference
// it got stays valid. Values are set by people and tools, not per sample:
// the blocks kept are as many as values were set.
template <class T, class Bound>
struct BlockParamTraits {
  using Read = const T&;
  using BoundType = Bound;
  class Store {
   public:
    explicit Store(T value) { put(value); }
    const T& get() const { return *m_current.load(std::memory_order_acquire); }
    // Called with the parameter's set lock held.
    void put(const T& value) {
      m_blocks.push_back(std::make_unique<const T>(value));
      m_current.store(m_blocks.back().get(), std::memory_order_release);
    }

   private:
    std::vector<std::unique_ptr<const T>> m_blocks;
    std::atomic<const T*> m_current{nullptr};
  };
};

template <>
struct ParamTraits<bool> : ScalarParamTraits<bool, void> {
  static constexpr const char* kName = "bool";
};
template <>
struct ParamTraits<std::int64_t> : ScalarParamTraits<std::int64_t, std::int64_t> {
  static constexpr const char* kName = "int";
};
template <>
struct ParamTraits<double> : ScalarParamTraits<double, double> {
  static constexpr const char* kName = "double";
};
template <>
struct ParamTraits<std::string> : BlockParamTraits<std::string, void> {
  static constexpr const char* kName = "string";
};
// Bounds of a list hold for each of its numbers.
template <>
struct ParamTraits<std::vector<double>> : BlockParamTraits<std::vector<double>, double> {
  static constexpr const char* kName = "double[]";
};

}  // namespace detail

}  // namespace tavrin

#endif
