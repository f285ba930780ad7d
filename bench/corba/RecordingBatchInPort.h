#ifndef TAVRIN_BENCH_CORBA_RECORDINGBATCHINPORT_H
#define TAVRIN_BENCH_CORBA_RECORDINGBATCHINPORT_H

#include <atomic>
#include <vector>

#include <BasicDataType.hh>
#include <DataPort.hh>

#include "bench/harness/BenchClock.h"
#include "bench/harness/SinkRecorder.h"
#include "dataport/corba/SequenceAny.h"

namespace bench {

// The sink's end of a batch connection: an InPortAnyBatch that records
// every sample of put() (one) and put_batch() (a TimedLongSeq, oldest
// first). The clock is read once as the call arrives, before anything else:
// the samples of one batch arrived together. Runs on ORB connection
// threads; the recorder is thread-safe and outlives the servant.
class RecordingBatchInPort : public POA_RTC::InPortAnyBatch {
 public:
  explicit RecordingBatchInPort(SinkRecorder& recorder) : m_recorder(recorder) {}

  void put(const CORBA::Any& data) override {
    const int64_t arrival = BenchClock::nowNs();
    const RTC::TimedLong* sample = nullptr;
    if (!(data >>= sample)) {
      m_malformed.fetch_add(1, std::memory_order_relaxed);
      return;
    }
    record(*sample, arrival);
  }

  void put_batch(const CORBA::Any& samples) override {
    const int64_t arrival = BenchClock::nowNs();
    const RTC::TimedLongSeq* batch = nullptr;
    if (!RTC::SequenceAny<RTC::TimedLong>::extract(samples, batch)) {
      m_malformed.fetch_add(1, std::memory_order_relaxed);
      return;
    }
    m_batches.fetch_add(1, std::memory_order_relaxed);
    std::vector<WireSample> wire(batch->length());
    for (CORBA::ULong i = 0; i < batch->length(); ++i) wire[i] = toWire((*batch)[i]);
    m_recorder.record(wire.data(), wire.size(), arrival);
  }

  uint64_t malformed() const { return m_malformed.load(std::memory_order_relaxed); }
  uint64_t batches() const { return m_batches.load(std::memory_order_relaxed); }

 private:
  static WireSample toWire(const RTC::TimedLong& sample) {
    WireSample wire;
    wire.sec = sample.tm.sec;
    wire.nsec = sample.tm.nsec;
    wire.data = sample.data;
    return wire;
  }

  void record(const RTC::TimedLong& sample, int64_t arrival) {
    m_recorder.record(toWire(sample), arrival);
  }

  SinkRecorder& m_recorder;
  std::atomic<uint64_t> m_malformed{0};
  std::atomic<uint64_t> m_batches{0};
};

}  // namespace bench

#endif
