#ifndef TAVRIN_COMPONENT_DIRECTINOUT_H
#define TAVRIN_COMPONENT_DIRECTINOUT_H

#include <unistd.h>

#include <cstdio>

#include "dataport/OnWrite.h"
#include "dataport/OutPort.h"
#include "dataport/RingBuffer.h"

// The component's write callback on its input port: prints the trace line
// and forwards the sample to the output port, so that every sample written
// into the input port reaches the output port before the input port stores
// it.
//
// Threads: operator() runs on whichever thread writes into the input port,
// on several at once when several threads write; the trace line is one
// stdio call, which stdio serialises per stream, so lines never interleave,
// and the output port's write() is safe to call concurrently.
template <class T>
class DirectInOut : public RTC::OnWrite<T> {
 public:
  explicit DirectInOut(RTC::OutPort<T, RTC::RingBuffer>& target) : m_target(target) {}

  ~DirectInOut() override {}

  void operator()(const T& value) override {
    // A terminal shows each line at once; into a file or a pipe the stream
    // stays buffered, and the runtime's shut-down flushes it.
    static const bool toTerminal = isatty(STDOUT_FILENO) == 1;
    std::fputs("callback DirectInOut called\n", stdout);
    if (toTerminal) std::fflush(stdout);
    m_target.write(value);
  }

 private:
  RTC::OutPort<T, RTC::RingBuffer>& m_target;
};

#endif
