#ifndef TAVRIN_COMPONENT_DIRECTINOUT_H
#define TAVRIN_COMPONENT_DIRECTINOUT_H

#include "dataport/port/OnWrite.h"
#include "dataport/port/OutPort.h"
#include "dataport/buffer/RingBuffer.h"
#include "middleware/trace/TraceOutput.h"

// The component's write callback on its input port: prints the trace line
// and forwards the sample to the output port, so that every sample written
// into the input port reaches the output port before the input port stores
// it.
//
// Threads: operator() runs on whichever thread writes into the input port,
// on several at once when several threads write; the trace line goes out
// whole, straight to the descriptor (inside a peer's call, with the rest of
// that call's lines once its samples have gone on), so lines never
// interleave and none waits in a buffer past its call; the output port's
// write() is safe to call concurrently.
template <class T>
class DirectInOut : public RTC::OnWrite<T> {
 public:
  explicit DirectInOut(RTC::OutPort<T, RTC::RingBuffer>& target) : m_target(target) {}

  ~DirectInOut() override {}

  void operator()(const T& value) override {
    static constexpr char kLine[] = "callback DirectInOut called\n";
    RTC::TraceOutput::write(kLine, sizeof kLine - 1);
    m_target.write(value);
  }

 private:
  RTC::OutPort<T, RTC::RingBuffer>& m_target;
};

#endif
