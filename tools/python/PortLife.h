#ifndef TAVRIN_TOOLS_PYTHON_PORTLIFE_H
#define TAVRIN_TOOLS_PYTHON_PORTLIFE_H

#include <atomic>
#include <mutex>
#include <shared_mutex>

namespace tavrin::python {

// Whether a Python component's ports may still be used: its Python
// objects (the component, its port handles) outlive the C++ component,
// which the runtime deletes when the process ends. A write holds the life
// shared for its duration; close() waits for those under way, and after it
// nothing reaches the ports.
//
// Threads: any.
class PortLife {
 public:
  class Use {
   public:
    explicit Use(PortLife& life) : m_lock(life.m_mutex), m_open(life.m_open.load()) {}
    explicit operator bool() const { return m_open; }

   private:
    std::shared_lock<std::shared_mutex> m_lock;
    bool m_open;
  };

  bool open() const { return m_open.load(std::memory_order_acquire); }

  void close() {
    std::unique_lock<std::shared_mutex> lock(m_mutex);
    m_open.store(false, std::memory_order_release);
  }

 private:
  std::shared_mutex m_mutex;
  std::atomic<bool> m_open{true};
};

}  // namespace tavrin::python

#endif
