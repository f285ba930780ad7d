#ifndef TAVRIN_BENCH_CORBA_RECORDINGINPORT_H
#define TAVRIN_BENCH_CORBA_RECORDINGINPORT_H

#include <atomic>

#include <BasicDataType.hh>
#include <DataPort.hh>

#include "bench/harness/BenchClock.h"
#include "bench/harness/SinkRecorder.h"

namespace bench {

// The sink's end of a CORBA relay: an InPortAny whose put() reads the clock
// first and then hands the sample to the recorder. put() runs on ORB
// connection threads, several at once when the relay pushes concurrently;
// the recorder is thread-safe and outlives the servant's activation.
class RecordingInPort : public POA_RTC::InPortAny {
 public:
  explicit RecordingInPort(SinkRecorder& recorder) : m_recorder(recorder) {}

  void put(const CORBA::Any& data) override {
    const int64_t arrival = BenchClock::nowNs();
    const RTC::TimedLong* sample = nullptr;
    if (!(data >>= sample)) {
      m_malformed.fetch_add(1, std::memory_order_relaxed);
      return;
    }
    WireSample wire;
    wire.sec = sample->tm.sec;
    wire.nsec = sample->tm.nsec;
    wire.data = sample->data;
    m_recorder.record(wire, arrival);
  }

  uint64_t malformed() const { return m_malformed.load(std::memory_order_relaxed); }

 private:
  SinkRecorder& m_recorder;
  std::atomic<uint64_t> m_malformed{0};
};

}  // namespace bench

#endif
