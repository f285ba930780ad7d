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
#include <omniORB4/CORBA.h>

namespace flowctl {

// The tool's own in-port: a bare RTC::InPortAnyBatch servant that a
// component's out-port pushes into, one sample a call or in batches.
// Samples of the expected type, whatever it is, queue here as they came
// (a batch's one by one, in order), stamped with their arrival, until the
// main thread takes them.
//
// Threads: put() runs on ORB request threads, take() and close() on the
// main thread. The queue is bounded; what does not fit is counted, never
// dropped silently.
class SampleSink : public POA_RTC::InPortAnyBatch {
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

  // What takes batches of types other than TimedLong apart. Set before
  // anything is connected; without it such batches count as foreign.
  void useFactory(DynamicAny::DynAnyFactory_ptr factory);

  void put(const CORBA::Any& data) override;
  // A sequence of samples of the expected type, oldest first; anything
  // else counts as one foreign value.
  void put_batch(const CORBA::Any& samples) override;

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
  // The samples of a batch, false when `samples` is no sequence of the
  // expected type.
  bool split(const CORBA::Any& samples, std::vector<CORBA::Any>& out);

  const std::size_t m_capacity;
  CORBA::TypeCode_var m_expected;  // set before the sink is reachable
  DynamicAny::DynAnyFactory_var m_factory;  // likewise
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
