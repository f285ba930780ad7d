#ifndef TAVRIN_DATAPORT_SHMINPORTPROVIDER_H
#define TAVRIN_DATAPORT_SHMINPORTPROVIDER_H

#include "middleware/base/InternalHeader.h"

#include <strings.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <map>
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
#include "dataport/shm/ShmRingReader.h"
#include "dataport/shm/ShmSegment.h"
#include "middleware/base/CallTimeout.h"
#include "middleware/base/Logger.h"
#include "middleware/connection/ConnectionSettings.h"
#include "middleware/connection/InPortProvider.h"
#include "middleware/trace/WriteBatch.h"

namespace RTC {

// The in-port side of "SHM" connections: for each one it makes a segment
// (ShmSegment), publishes it under "dataport.shm.segment_ref" and runs a
// thread that takes the ring's records, decodes each from its CDR
// encoding (the bytes an Any holds for the type) and writes it into the
// buffer as a local write would, the port's callbacks included. The
// records taken together are written inside one WriteBatch, as a batch
// call's are: their trace output goes out in one write, before the thread
// takes the next ones.
//
// The ring holds at most "dataport.buffer.length" samples; its size is 64
// bytes a sample, at least 64 KiB.
//
// A connection ends when it is disconnected (the samples still in the
// ring are taken first, within the call time-out), when its writer closes
// the ring, or when the writer's process is gone (every complete record is
// taken first); a ring that makes no sense ends it at once, and a record
// that does not decode as the type is skipped and counted. Its segment
// goes with it.
//
// Threads: publishInterface() and unpublishInterface() on the port's
// connection hooks; one reading thread a connection; release() once.
template <class DataType>
class ShmInPortProvider : public InPortProvider {
 public:
  explicit ShmInPortProvider(BufferBase<DataType>& buffer) : m_buffer(buffer) {
    setInterfaceType(ShmInterfaceTypes::kShm);
    setDataFlowType("Push");
    setSubscriptionType("Flush");
  }

  ~ShmInPortProvider() override { endAll(); }

  void publishInterface(SDOPackage::NVList& properties) override {
    const std::string type = NVUtil::toString(properties, "dataport.interface_type");
    if (strcasecmp(type.c_str(), ShmInterfaceTypes::kShm) != 0) return;
    const ConnectionSettings settings = ConnectionSettings::from(properties);
    std::string reason;
    std::unique_ptr<ShmSegment> segment =
        ShmSegment::create(static_cast<std::uint64_t>(settings.bufferLength) * 64, reason);
    if (!segment) {
      // Without a reference the writer refuses the connection, saying so.
      Logger::warning("interface type \"SHM\": " + reason);
      return;
    }
    const std::string ref = segment->name() + "@" + ShmHost::self();
    // A connection whose writer is gone, or whose ring is corrupt, is
    // ended on this side too, as disconnect() would.
    const Ended& ended = connectionEnded();
    auto reading = std::make_unique<Reading>(std::move(segment), m_buffer, [ended, ref] {
      if (ended) ended(ShmInterfaceTypes::kSegmentRef, ref);
    });
    {
      std::lock_guard<std::mutex> lock(m_mutex);
      m_readings[ref] = std::move(reading);
    }
    NVUtil::appendString(properties, ShmInterfaceTypes::kSegmentRef, ref.c_str());
  }

  void unpublishInterface(const SDOPackage::NVList& properties) override {
    const std::string ref = NVUtil::toString(properties, ShmInterfaceTypes::kSegmentRef);
    if (ref.empty()) return;
    std::unique_ptr<Reading> reading;
    {
      std::lock_guard<std::mutex> lock(m_mutex);
      auto it = m_readings.find(ref);
      if (it == m_readings.end()) return;
      reading = std::move(it->second);
      m_readings.erase(it);
    }
    reading->end(CallTimeout::get());
  }

  // Whether `properties` name a segment of this provider's.
  bool owns(const SDOPackage::NVList& properties) {
    const std::string ref = NVUtil::toString(properties, ShmInterfaceTypes::kSegmentRef);
    std::lock_guard<std::mutex> lock(m_mutex);
    return !ref.empty() && m_readings.count(ref) != 0;
  }

  void release() override {
    endAll();
    delete this;
  }

 private:
  // One connection's segment and reading thread.
  class Reading {
   public:
    Reading(std::unique_ptr<ShmSegment> segment, BufferBase<DataType>& buffer,
            std::function<void()> ended)
        : m_segment(std::move(segment)), m_buffer(buffer), m_ended(std::move(ended)),
          m_reader(m_segment->header(), m_segment->ring(), m_segment->capacity()),
          m_thread([this] { run(); }) {}

    ~Reading() { end(std::chrono::milliseconds(0)); }

    // Stops the thread once the ring is empty or `drain` has passed, and
    // frees the segment.
    void end(std::chrono::milliseconds drain) {
      if (!m_thread.joinable()) return;
      m_drainUntil.store((std::chrono::steady_clock::now() + drain).time_since_epoch().count());
      m_stop.store(true);
      {
        // A thread that ended by itself has let go of the segment already.
        std::lock_guard<std::mutex> lock(m_segmentMutex);
        if (m_segment) m_reader.wakeReader();
      }
      m_thread.join();
    }

   private:
    static constexpr std::size_t kBatch = 1024;
    static constexpr std::size_t kShortRun = 64;
    static constexpr std::chrono::milliseconds kIdleWake{200};

    void run() {
      std::vector<std::uint64_t> storage;
      std::vector<std::uint32_t> lengths;
      std::vector<DataType> batch;
      batch.reserve(kBatch);
      std::uint64_t undecodable = 0;
      bool writerGone = false;
      std::string why;
      for (;;) {
        batch.clear();
        bool corrupt = false;
        lengths.clear();
        // One run a round: what is there, up to kBatch records.
        if (!pastDrain()) {
          const ShmRingReader::Take take = m_reader.takeRun(storage, lengths, kBatch, why);
          if (take == ShmRingReader::Take::Corrupt) corrupt = true;
          std::uint64_t* record = storage.data();
          for (const std::uint32_t length : lengths) {
            batch.emplace_back();
            if (!decode(record, length, batch.back())) {
              batch.pop_back();
              if (undecodable++ == 0)
                Logger::warning("interface type \"SHM\": segment " + m_segment->name() +
                                ": a record does not decode as the port's type; skipped");
            }
            record += (length + 7) / 8;
          }
        }
        if (!batch.empty()) {
          deliver(batch);
          // A short run from a writer that keeps writing: the next look
          // waits a moment, so that records gather and the two sides do
          // not pull the same cache lines to and fro at every record.
          if (lengths.size() < kShortRun) m_reader.linger();
          continue;
        }
        if (corrupt) {
          Logger::warning("interface type \"SHM\": segment " + m_segment->name() + " is corrupt: " +
                          why + "; the connection reads no more");
          break;
        }
        if (m_stop.load()) break;  // empty, or past the drain
        const ShmRingHeader& header = m_segment->header();
        const std::uint32_t state = header.writerState.load(std::memory_order_acquire);
        if (state == ShmRingHeader::kClosed || writerGone) break;  // and taken to the end
        // The writer's liveness is asked of the kernel only after a wait
        // that found nothing.
        if (!m_reader.wait(kIdleWake) && state != ShmRingHeader::kNoWriter &&
            !m_segment->peerHolds()) {
          // Its last records are taken in the next round.
          writerGone = true;
          Logger::info("interface type \"SHM\": the writer of segment " + m_segment->name() +
                       " is gone; the connection ends");
        }
      }
      // The connection has ended: the segment goes now (the writer sees
      // this reader gone once it is unmapped), not when it is disconnected.
      {
        std::lock_guard<std::mutex> lock(m_segmentMutex);
        m_segment.reset();
      }
      if (!m_stop.load() && m_ended) m_ended();
    }

    bool pastDrain() const {
      return m_stop.load() &&
             std::chrono::steady_clock::now().time_since_epoch().count() >= m_drainUntil.load();
    }

    // A record copied out of the ring, at an 8-byte boundary.
    static bool decode(std::uint64_t* record, std::size_t length, DataType& sample) {
      if constexpr (ShmFixedCodec<DataType>::kSize != 0) {
        // As the stream reads it: the type's bytes from the front, and a
        // record too short for them does not decode.
        if (length < ShmFixedCodec<DataType>::kSize) return false;
        ShmFixedCodec<DataType>::decode(reinterpret_cast<const unsigned char*>(record), sample);
        return true;
      }
      try {
        cdrMemoryStream in(record, length);
        sample <<= in;
        return true;
      } catch (const CORBA::SystemException&) {
        return false;
      } catch (const std::bad_alloc&) {
        return false;
      }
    }

    void deliver(const std::vector<DataType>& batch) {
      if (batch.size() == 1) {
        WriteBatch scope(WriteBatch::Expect::One);
        m_buffer.write(batch.front());
        scope.close();
        return;
      }
      WriteBatch scope;
      for (const DataType& sample : batch) m_buffer.write(sample);
      scope.close();
    }

    std::mutex m_segmentMutex;  // guards m_segment's end against a wake-up
    std::unique_ptr<ShmSegment> m_segment;
    BufferBase<DataType>& m_buffer;
    const std::function<void()> m_ended;
    ShmRingReader m_reader;
    std::atomic<bool> m_stop{false};
    std::atomic<std::chrono::steady_clock::rep> m_drainUntil{0};
    std::thread m_thread;  // last: starts once the rest is there
  };

  void endAll() {
    std::map<std::string, std::unique_ptr<Reading>> readings;
    {
      std::lock_guard<std::mutex> lock(m_mutex);
      readings.swap(m_readings);
    }
    for (auto& entry : readings) entry.second->end(CallTimeout::get());
  }

  BufferBase<DataType>& m_buffer;
  std::mutex m_mutex;  // guards m_readings
  std::map<std::string, std::unique_ptr<Reading>> m_readings;
};

}  // namespace RTC

#endif
