/*
 * Collects samples in a queue and sends them as batches through put_batch, one call at a time.
 * Either the writing thread makes the calls itself or a sender thread, started on first use, makes
 * them; both go through sendQueued. One mutex guards the queue, the in-flight flag and the
 * counters, and one condition variable signals every change.
 */
#include "bench/corba/BatchSender.h"

#include <algorithm>

#include "dataport/corba/SequenceAny.h"

namespace bench {

// Both limits are at least 1: a batch size of 0 would never shorten the queue, and a capacity of 0
// would block enqueue forever.
BatchSender::BatchSender(RTC::InPortAnyBatch_ptr target, std::size_t batchMax,
                         std::size_t capacity)
    : m_target(RTC::InPortAnyBatch::_duplicate(target)),
      m_batchMax(std::max<std::size_t>(1, batchMax)),
      m_capacity(std::max<std::size_t>(1, capacity)) {}

BatchSender::~BatchSender() {
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_stopping = true;
  }
  m_changed.notify_all();
  if (m_sender.joinable()) m_sender.join();
}

namespace {

RTC::TimedLong toTimedLong(const WireSample& s) {
  RTC::TimedLong sample;
  sample.tm.sec = s.sec;
  sample.tm.nsec = s.nsec;
  sample.data = s.data;
  return sample;
}

}  // namespace

// May keep the caller sending samples that other threads queue meanwhile; false means some batch
// in this run failed.
bool BatchSender::sendWhenIdle(const WireSample& sample) {
  std::unique_lock<std::mutex> lock(m_mutex);
  m_queue.push_back(toTimedLong(sample));
  if (m_inFlight) return true;  // the call under way sends it next
  return sendQueued(lock);
}

void BatchSender::enqueue(const WireSample& sample) {
  std::unique_lock<std::mutex> lock(m_mutex);
  if (!m_sender.joinable()) m_sender = std::thread([this] { senderLoop(); });
  m_changed.wait(lock, [this] { return m_queue.size() < m_capacity; });
  m_queue.push_back(toTimedLong(sample));
  // During a call no wake-up is needed, since sendQueued checks the queue again afterwards.
  if (!m_inFlight) m_changed.notify_all();
}

void BatchSender::senderLoop() {
  std::unique_lock<std::mutex> lock(m_mutex);
  for (;;) {
    m_changed.wait(lock, [this] { return m_stopping || (!m_queue.empty() && !m_inFlight); });
    // A stop with samples still queued sends them first, then returns on the next pass.
    if (m_queue.empty() || m_inFlight) {
      if (m_stopping) return;
      continue;
    }
    sendQueued(lock);
  }
}

// Enters and returns with the lock held. With 10 queued and a maximum of 4, sends 4, 4 and 2.
bool BatchSender::sendQueued(std::unique_lock<std::mutex>& lock) {
  m_inFlight = true;
  bool ok = true;
  while (!m_queue.empty()) {
    const std::size_t n = std::min(m_queue.size(), m_batchMax);
    auto* batch = new RTC::TimedLongSeq(static_cast<CORBA::ULong>(n));
    batch->length(static_cast<CORBA::ULong>(n));
    std::copy_n(m_queue.begin(), n, &(*batch)[0]);
    m_queue.erase(m_queue.begin(), m_queue.begin() + static_cast<std::ptrdiff_t>(n));
    m_changed.notify_all();  // room for a waiting producer
    // Writers can queue during the call; m_inFlight keeps a second call from starting.
    lock.unlock();
    bool sent = true;
    {
      CORBA::Any any;
      RTC::SequenceAny<RTC::TimedLong>::insert(any, batch);  // the Any owns the batch
      try {
        m_target->put_batch(any);
      } catch (const CORBA::Exception&) {
        sent = false;
      }
    }
    lock.lock();
    ++m_calls;
    m_samples += n;
    m_largest = std::max(m_largest, n);
    if (!sent) {
      // Failed samples are counted, not retried.
      m_failed += n;
      ok = false;
    }
  }
  m_inFlight = false;
  m_changed.notify_all();
  return ok;
}

void BatchSender::drain() {
  std::unique_lock<std::mutex> lock(m_mutex);
  // An empty queue alone is not enough, as the last batch may still be out.
  m_changed.wait(lock, [this] { return m_queue.empty() && !m_inFlight; });
}

nlohmann::json BatchSender::stats() const {
  std::lock_guard<std::mutex> lock(m_mutex);
  nlohmann::json j;
  j["batch_calls"] = m_calls;
  j["batch_samples"] = m_samples;
  j["batch_mean"] = m_calls ? static_cast<double>(m_samples) / m_calls : 0.0;
  j["batch_max"] = m_largest;
  j["batch_failed"] = m_failed;
  return j;
}

}  // namespace bench
