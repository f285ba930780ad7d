#ifndef TAVRIN_BENCH_CORBA_BATCHSENDER_H
#define TAVRIN_BENCH_CORBA_BATCHSENDER_H

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <mutex>
#include <thread>

#include <nlohmann/json.hpp>

#include <BasicDataType.hh>
#include <DataPort.hh>

#include "bench/harness/WireSample.h"

namespace bench {

// The benchmark source's end of a "CORBA_Any_Batch" connection: samples go
// to an RTC::InPortAnyBatch in order, several per synchronous put_batch
// call, with one call in flight at a time.
//
// Two ways in, sharing one queue and one in-flight flag:
// - sendWhenIdle(): when no call is in flight the sample (with anything
//   already queued) goes out at once on the caller's thread, no hand-off;
//   when a call is in flight it is queued and the thread of that call
//   sends it with the rest in its next call. The paced source uses this.
// - enqueue(): the sample is queued for a sender thread of this object,
//   which takes everything queued (at most `batchMax`) whenever it is free,
//   so the producer never waits for a call; it waits only while `capacity`
//   samples are queued. The flat-out source uses this.
// Nothing is dropped: a failed call counts its samples as failed.
//
// Threads: any number of producers; drain(), stats() and the destructor
// from the owner's thread once producing has ended.
class BatchSender {
 public:
  BatchSender(RTC::InPortAnyBatch_ptr target, std::size_t batchMax, std::size_t capacity);
  ~BatchSender();
  BatchSender(const BatchSender&) = delete;
  BatchSender& operator=(const BatchSender&) = delete;

  // False when the call that carried this sample failed (known only when
  // it was sent on this thread).
  bool sendWhenIdle(const WireSample& sample);
  void enqueue(const WireSample& sample);

  // Waits until nothing is queued and no call is in flight.
  void drain();

  // {"batch_calls", "batch_samples", "batch_mean", "batch_max", "batch_failed"}.
  nlohmann::json stats() const;

 private:
  // Sends the queue until it is empty. Called with the lock held and no
  // call in flight; the lock is released during each call. False when a
  // call failed.
  bool sendQueued(std::unique_lock<std::mutex>& lock);
  void senderLoop();

  RTC::InPortAnyBatch_var m_target;
  const std::size_t m_batchMax;
  const std::size_t m_capacity;

  mutable std::mutex m_mutex;  // guards everything below
  std::condition_variable m_changed;
  std::deque<RTC::TimedLong> m_queue;
  bool m_inFlight = false;
  bool m_stopping = false;
  uint64_t m_calls = 0;
  uint64_t m_samples = 0;
  uint64_t m_failed = 0;
  std::size_t m_largest = 0;
  std::thread m_sender;  // started by the first enqueue()
};

}  // namespace bench

#endif
