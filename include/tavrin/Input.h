#ifndef TAVRIN_INPUT_H
#define TAVRIN_INPUT_H

#include <functional>
#include <string>
#include <utility>

#pragma push_macro("TAVRIN_INCLUDING_INTERNALS")
#define TAVRIN_INCLUDING_INTERNALS
#include "dataport/port/InPort.h"
#include "dataport/port/OnWrite.h"
#include "dataport/buffer/RingBuffer.h"
#pragma pop_macro("TAVRIN_INCLUDING_INTERNALS")

namespace tavrin {

class Component;
namespace detail {
struct ComponentAccess;
}

// An input port of a tavrin::Component carrying samples of type T. Peers
// push into it (one sample a call or in batches) or it pulls from theirs;
// every sample written into it is handed to the callback given when the
// port was added, on the thread that wrote it, before it is stored. The
// newest samples can also be read.
//
// Threads: the callback runs on ORB threads, several at once when several
// peers write; read() may be called from any thread.
template <class T>
class Input {
 public:
  using Callback = std::function<void(const T&)>;

  Input(const Input&) = delete;
  Input& operator=(const Input&) = delete;

  const std::string& name() const { return m_name; }
  // Takes the newest sample not read yet; false when there is none.
  bool read(T& value) { return m_port.read(value); }

 private:
  // The kit's side: the component publishes the typed port and installs
  // the callback once the port object exists.
  friend class Component;
  friend struct detail::ComponentAccess;

  RTC::InPort<T, RTC::RingBuffer>& port() { return m_port; }
  void attach() {
    if (m_onSample) m_port.setOnWrite(&m_onSample);
  }
  // Made by Component::addInPort() only.
  Input(const std::string& name, long slots, Callback callback)
      : m_name(name), m_port(name.c_str(), m_value, slots), m_onSample(std::move(callback)) {}

  class OnSample : public RTC::OnWrite<T> {
   public:
    explicit OnSample(Callback callback) : m_callback(std::move(callback)) {}
    void operator()(const T& value) override { m_callback(value); }
    explicit operator bool() const { return static_cast<bool>(m_callback); }

   private:
    Callback m_callback;
  };

  std::string m_name;
  T m_value{};
  RTC::InPort<T, RTC::RingBuffer> m_port;
  OnSample m_onSample;
};

}  // namespace tavrin

#endif
