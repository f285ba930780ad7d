#ifndef TAVRIN_OUTPUT_H
#define TAVRIN_OUTPUT_H

#include <chrono>
#include <string>

#pragma push_macro("TAVRIN_INCLUDING_INTERNALS")
#define TAVRIN_INCLUDING_INTERNALS
#include "dataport/port/OutPort.h"
#include "dataport/buffer/RingBuffer.h"
#pragma pop_macro("TAVRIN_INCLUDING_INTERNALS")

namespace tavrin {

class Component;
namespace detail {
struct ComponentAccess;
}

// An output port of a tavrin::Component carrying samples of type T: each
// write() goes to the port's subscribers as their connections say (inside
// the write, on a thread of the connection's own, periodically, or in
// batches) and is kept for peers that pull.
//
// Threads: write() and flush() from any thread, several at once.
template <class T>
class Output {
 public:
  // Made by Component::addOutPort(); one made elsewhere is published to
  // no peer.
  Output(const std::string& name, long slots) : m_name(name), m_port(name.c_str(), m_value, slots) {}

  Output(const Output&) = delete;
  Output& operator=(const Output&) = delete;

  const std::string& name() const { return m_name; }
  // False when the sample could not be stored (see RTC::OutPort).
  bool write(const T& value) { return m_port.write(value); }
  // Returns once every sample written before the call has been answered by
  // every subscriber or counted as lost on its connection (its
  // "connector.stats." say which), true; false when `timeout` passed first.
  // A batch connection's write returns before its peer answers, so this is
  // how a writer knows its samples are through; a one-sample connection
  // answers inside write(). From any thread, also while others write.
  bool flush(std::chrono::milliseconds timeout = std::chrono::seconds(5)) {
    return m_port.flush(timeout);
  }

 private:
  friend class Component;
  friend struct detail::ComponentAccess;

  RTC::OutPort<T, RTC::RingBuffer>& port() { return m_port; }

  std::string m_name;
  T m_value{};
  RTC::OutPort<T, RTC::RingBuffer> m_port;
};

}  // namespace tavrin

#endif
