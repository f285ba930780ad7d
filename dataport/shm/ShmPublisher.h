#ifndef TAVRIN_DATAPORT_SHMPUBLISHER_H
#define TAVRIN_DATAPORT_SHMPUBLISHER_H

#include "middleware/base/InternalHeader.h"

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <omniORB4/CORBA.h>

#include "dataport/buffer/BufferBase.h"
#include "dataport/port/NVUtil.h"
#include "dataport/shm/ShmFixedCodec.h"
#include "dataport/shm/ShmHost.h"
#include "dataport/shm/ShmInterfaceTypes.h"
#include "dataport/shm/ShmRingWriter.h"
#include "dataport/shm/ShmSegment.h"
#include "middleware/base/BackgroundWorker.h"
#include "middleware/base/CallTimeout.h"
#include "middleware/base/Logger.h"
#include "middleware/connection/ConnectionHealth.h"
#include "middleware/connection/ConnectionSettings.h"
#include "middleware/connection/DeliveryChain.h"
#include "middleware/connection/PublisherBase.h"
#include "middleware/connection/PublisherContext.h"
#include "middleware/trace/WriteBatch.h"

namespace RTC {

// A push connection of interface type "SHM": every sample written into the
// output port is encoded (its CDR encoding, the bytes an Any holds for the
// type) into the ring of the segment the in-port made, on the writer's
// thread, in order. The ring is the connection's queue: it holds at most
// "dataport.buffer.length" samples; when it is full the writer waits for
// the reader to make room ("block", the default), for at most the call
// time-out, or drops the oldest sample there, counted ("drop_oldest").
//
// Failures count as a failed call does on the other types and back the
// connection off (ConnectionHealth): a reader whose process is gone, a
// full ring that stayed full for the call time-out, a ring whose positions
// make no sense. The sample is then dropped (dropped.failed). A connection
// that has failed for the peer-loss time-out is ended as for the other
// types. A sample too large for the ring is refused (counted, no
// back-off).
//
// stop() closes the ring: the reader takes what is there and ends; nothing
// is written after it has returned.
//
// Inside a WriteBatch (an incoming batch, as a relay's reading thread
// writes what it took together) the samples are held back on the
// writer's thread and go into the ring together when the batch closes,
// shown to the reader, and woken for, once.
//
// Threads: update() from any number of writer threads, one at a time in
// the ring (a mutex, which a blocked writer holds while it waits); a
// batch's held samples are written by the thread that closes it; stop()
// once.
template <class DataType>
class ShmPublisher : public PublisherBase,
                     public std::enable_shared_from_this<ShmPublisher<DataType>> {
 public:
  ShmPublisher(BufferBase<DataType>& buffer, const ConnectionSettings& settings,
               PublisherContext context)
      : m_buffer(buffer),
        m_maxRecords(static_cast<std::size_t>(settings.bufferLength < 1 ? 1 : settings.bufferLength)),
        m_dropOldest(settings.fullPolicy == ConnectionSettings::FullPolicy::DropOldest),
        m_context(std::move(context)),
        m_health(m_context.peerLossTimeout) {}

  ~ShmPublisher() override {
    if (m_writer && !m_stopped) m_writer->close();
  }

  // Opens the segment under "dataport.shm.segment_ref", which must lie on
  // this host and belong to this user. False, with the reason, otherwise.
  bool subscribeInterface(const SDOPackage::NVList& properties, std::string& reason) {
    const std::string ref = NVUtil::toString(properties, ShmInterfaceTypes::kSegmentRef);
    const std::size_t at = ref.find('@');
    if (ref.empty() || at == std::string::npos) {
      reason = std::string("interface type \"SHM\": the peer publishes no \"") +
               ShmInterfaceTypes::kSegmentRef + "\" (it serves no SHM, or could not make a segment)";
      return false;
    }
    const std::string host = ref.substr(at + 1);
    if (host != ShmHost::self()) {
      reason = "interface type \"SHM\": the in-port runs on another host or under another user "
               "(" + host + ", this port " + ShmHost::self() + "); shared memory reaches only "
               "processes of one user on one host";
      return false;
    }
    std::string why;
    m_segment = ShmSegment::open(ref.substr(0, at), why);
    if (!m_segment) {
      reason = "interface type \"SHM\": " + why;
      return false;
    }
    m_writer = std::make_unique<ShmRingWriter>(m_segment->header(), m_segment->ring(),
                                               m_segment->capacity(), m_maxRecords);
    return true;
  }

  void update() override {
    if (DeliveryChain::cameRound(this, m_health, m_loopWarned, m_context.connectorId)) return;
    const ConnectionHealth::Admit admit = m_health.admit(1);
    if (admit == ConnectionHealth::Admit::Skip) return;
    // A probe costs no more than a write here: the reader's liveness is a
    // lock the kernel keeps, and a full ring waits at most the call
    // time-out, as a call to a hung peer does.
    WriteBatch* batch = WriteBatch::current();
    if (batch != nullptr && batch->expectsSeveral() && admit == ConnectionHealth::Admit::Call) {
      // Several samples of one incoming batch go into the ring together
      // when it closes: one look at the reader and one wake-up for all.
      std::vector<DataType>& held = heldBack(*batch);
      held.emplace_back();
      m_buffer.peek(held.back());
      return;
    }
    DataType sample{};
    m_buffer.peek(sample);
    write(&sample, 1);
  }

  void stop() override {
    std::lock_guard<std::mutex> lock(m_mutex);
    if (m_stopped) return;
    m_stopped = true;
    if (m_writer) m_writer->close();
  }

  void reportStats(SDOPackage::NVList& properties) const override {
    // A writer waiting for room holds the lock; its count is current.
    std::size_t queued = 0;
    std::unique_lock<std::mutex> lock(m_mutex, std::try_to_lock);
    if (m_writer && !(lock.owns_lock() && m_writer->waiting(queued))) queued = m_writer->lastWaiting();
    if (lock.owns_lock()) lock.unlock();
    m_health.report(properties, queued);
  }

 private:
  // What one open WriteBatch holds back for this connection, written when
  // the batch closes.
  class HeldBack : public BatchFlush {
   public:
    explicit HeldBack(std::weak_ptr<ShmPublisher> owner) : m_owner(std::move(owner)) {}
    void flushBatch() override {
      auto publisher = m_owner.lock();
      if (!publisher || samples.empty()) return;
      // The connection may have failed since the samples were held back.
      if (publisher->m_health.admit(samples.size()) == ConnectionHealth::Admit::Skip) return;
      publisher->write(samples.data(), samples.size());
    }
    // Into the ring: a copy, or a wait on a full one that the trace
    // writer's thread would not shorten.
    bool quick() const override { return true; }
    std::vector<DataType> samples;

   private:
    std::weak_ptr<ShmPublisher> m_owner;
  };

  std::vector<DataType>& heldBack(WriteBatch& batch) {
    if (auto* held = static_cast<HeldBack*>(batch.deferred(this))) return held->samples;
    auto held = std::make_shared<HeldBack>(this->weak_from_this());
    std::vector<DataType>& samples = held->samples;
    batch.deferFlush(this, std::move(held));
    return samples;
  }

  // Encodes `n` samples into the ring, in order, and shows them to the
  // reader with the last one.
  void write(const DataType* samples, std::size_t n) {
    // Writers take the ring in turn; one that waits for a writer blocked
    // on a full ring counts that wait in its call time-out.
    std::chrono::milliseconds timeout = CallTimeout::get();
    std::unique_lock<std::mutex> lock(m_mutex, std::try_to_lock);
    if (!lock.owns_lock()) {
      // Taken by a writer that waits for room (or by stop()): looked at
      // again every 100 µs, which costs nothing next to that wait.
      const auto start = std::chrono::steady_clock::now();
      while (!lock.try_lock()) {
        if (std::chrono::steady_clock::now() - start >= timeout) {
          m_health.failed("TIMEOUT (another writer waited on a full ring)", 0);
          m_health.dropped(ConnectionHealth::Drop::Failed, n);
          return;
        }
        std::this_thread::sleep_for(std::chrono::microseconds(100));
      }
      timeout -= std::chrono::duration_cast<std::chrono::milliseconds>(
          std::chrono::steady_clock::now() - start);
      if (timeout.count() < 0) timeout = std::chrono::milliseconds(0);
    }
    if (m_stopped) {
      m_health.dropped(ConnectionHealth::Drop::Stopped, n);
      return;
    }
    std::uint64_t dropped = 0;
    std::size_t written = 0;  // samples done with, refused ones included
    std::size_t refused = 0;
    for (; written < n; ++written) {
      const void* record;
      std::size_t length;
      if constexpr (ShmFixedCodec<DataType>::kSize != 0) {
        // A type of one encoded size: its fields straight into the record.
        ShmFixedCodec<DataType>::encode(samples[written], m_fixed);
        record = m_fixed;
        length = ShmFixedCodec<DataType>::kSize;
      } else {
        m_out.rewindPtrs();
        samples[written] >>= m_out;
        record = m_out.bufPtr();
        length = m_out.bufSize();
      }
      const ShmRingWriter::Put put = m_writer->put(record, length, m_dropOldest, timeout,
                                                   m_readerAlive, dropped, written + 1 == n);
      if (put == ShmRingWriter::Put::Written) continue;
      m_writer->publish();
      if (put == ShmRingWriter::Put::TooLarge) {
        m_health.refused("sample of " + std::to_string(length) +
                             " bytes exceeds the ring of " + std::to_string(m_segment->capacity()),
                         1);
        ++refused;
        continue;
      }
      // Those before it went in (none for a probe, which must not count
      // as a success).
      if (written > refused) m_health.succeededInTurn(written - refused);
      if (dropped != 0) m_health.dropped(ConnectionHealth::Drop::QueueFull, dropped);
      fail(put == ShmRingWriter::Put::TimedOut     ? "TIMEOUT (the ring stayed full)"
           : put == ShmRingWriter::Put::ReaderGone ? "the reader is gone"
                                                   : "the segment is corrupt",
           n - written);
      return;
    }
    if (n > refused) m_health.succeededInTurn(n - refused);
    if (dropped != 0) m_health.dropped(ConnectionHealth::Drop::QueueFull, dropped);
  }

  // Samples that did not go into the ring: dropped, and the connection
  // backs off. Called with the lock held.
  void fail(const std::string& error, std::size_t samples) {
    m_health.failed(error, 0);
    m_health.dropped(ConnectionHealth::Drop::Failed, samples);
    if (!m_failWarned.exchange(true))
      Logger::warning("connection \"" + m_context.connectorId + "\": " + error +
                      "; the connection backs off");
    if (m_health.lost() && m_context.peerLost && m_context.worker != nullptr &&
        !m_lossReported.exchange(true)) {
      const PublisherContext context = m_context;
      m_context.worker->post([context] { context.peerLost(context.connectorId); });
    }
  }

  BufferBase<DataType>& m_buffer;
  const std::size_t m_maxRecords;
  const bool m_dropOldest;
  PublisherContext m_context;
  ConnectionHealth m_health;
  std::unique_ptr<ShmSegment> m_segment;  // set before the first update()

  mutable std::mutex m_mutex;  // guards the writer and the stream
  std::unique_ptr<ShmRingWriter> m_writer;
  cdrMemoryStream m_out;
  alignas(8) unsigned char m_fixed[ShmFixedCodec<DataType>::kSize == 0 ? 8 : ShmFixedCodec<DataType>::kSize];
  // Asked while a full ring is waited for: whether the reader's process lives.
  const std::function<bool()> m_readerAlive{[this] { return m_segment->peerHolds(); }};
  bool m_stopped = false;

  std::atomic<bool> m_loopWarned{false};
  std::atomic<bool> m_failWarned{false};
  std::atomic<bool> m_lossReported{false};
};

}  // namespace RTC

#endif
