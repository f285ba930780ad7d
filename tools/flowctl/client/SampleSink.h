#ifndef TAVRIN_TOOLS_FLOWCTL_SAMPLESINK_H
#define TAVRIN_TOOLS_FLOWCTL_SAMPLESINK_H

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <mutex>
#include <string>
#include <vector>

#include <BasicDataType.hh>
#include <DataPort.hh>

namespace flowctl {

// The tool's own in-port: a bare RTC::InPortAny servant that a component's
// out-port pushes into. Samples of the expected type, whatever it is, queue
// here as they came, stamped with their arrival, until the main thread
// takes them.
//
// Threads: put() runs on ORB request threads, take() and close() on the
// main thread. The queue is bounded; what does not fit is counted, never
// dropped silently.
class SampleSink : public POA_RTC::InPortAny {
 public:
  using Clock = std::chrono::steady_clock;

  struct Arrival {
    CORBA::Any sample;
    Clock::time_point at;
  };

  explicit SampleSink(std::size_t capacity = 65536);

  // The type of the samples to keep (RTC::TimedLong until told otherwise);
  // nil keeps values of any type. Set before anything is connected.
  void expect(CORBA::TypeCode_ptr type);

  void put(const CORBA::Any& data) override;

  // Everything queued, waiting up to `limit` for the first arrival.
  std::vector<Arrival> take(std::chrono::milliseconds limit);

  // From now on put() keeps nothing; samples still on their way when the
  // tool has what it wanted are not counted as lost.
  void close();

  // Samples that did not fit the queue.
  std::size_t overflowed() const;

  // Values not of the expected type, and the type of the first of them.
  std::size_t foreign() const;
  std::string foreignType() const;

 private:
  const std::size_t m_capacity;
  CORBA::TypeCode_var m_expected;  // set before the sink is reachable
  mutable std::mutex m_mutex;
  std::condition_variable m_arrived;
  std::deque<Arrival> m_queue;
  bool m_closed = false;
  std::size_t m_overflowed = 0;
  std::size_t m_foreign = 0;
  std::string m_foreignType;
};

}  // namespace flowctl

#endif
