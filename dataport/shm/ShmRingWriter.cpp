#include "dataport/shm/ShmRingWriter.h"

#include <algorithm>
#include <cstring>

#include "dataport/shm/ShmFence.h"
#include "dataport/shm/ShmFutex.h"

namespace RTC {

namespace {

void copyIn(unsigned char* ring, std::uint64_t capacity, std::uint64_t at, const unsigned char* in,
            std::uint64_t n) {
  const std::uint64_t offset = at & (capacity - 1);
  const std::uint64_t first = n < capacity - offset ? n : capacity - offset;
  std::memcpy(ring + offset, in, first);
  if (first < n) std::memcpy(ring, in + first, n - first);
}

}  // namespace

ShmRingWriter::ShmRingWriter(ShmRingHeader& header, unsigned char* ring, std::uint64_t capacity,
                             std::size_t maxRecords)
    : m_header(header), m_ring(ring), m_capacity(capacity),
      // No more records than the smallest of them fill the ring with.
      m_maxRecords(std::max<std::size_t>(
          1, std::min<std::uint64_t>(maxRecords, capacity / ShmRingHeader::kRecordHeader))),
      // Read once: what the page says later changes nothing here.
      m_barrierFree(header.readerFences.load(std::memory_order_relaxed) == 1 &&
                    ShmFence::receive()),
      m_ends(m_maxRecords) {}

void ShmRingWriter::popOldest() {
  m_oldest = m_ends[m_endHead];
  if (++m_endHead == m_maxRecords) m_endHead = 0;
  --m_endCount;
}

bool ShmRingWriter::catchUp(std::uint64_t readPos) {
  if (readPos == m_oldest) return true;
  if (readPos < m_oldest || readPos > m_writePos) return false;
  while (m_endCount != 0 && m_ends[m_endHead] <= readPos) popOldest();
  m_lastWaiting.store(m_endCount, std::memory_order_relaxed);
  return readPos == m_oldest;
}

bool ShmRingWriter::waiting(std::size_t& count) {
  const bool sane = catchUp(m_header.readPos.load(std::memory_order_acquire));
  count = m_endCount;
  return sane;
}

ShmRingWriter::Put ShmRingWriter::put(const void* data, std::size_t length, bool dropOldest,
                                      std::chrono::milliseconds timeout,
                                      const std::function<bool()>& readerAlive,
                                      std::uint64_t& dropped, bool publishNow) {
  using Clock = std::chrono::steady_clock;
  const std::uint64_t size = ShmRingHeader::recordSize(length);
  if (size > m_capacity || length > 0xffffffffu) return Put::TooLarge;
  Clock::time_point deadline{};
  Clock::time_point nextCheck{};
  bool waited = false;
  for (;;) {
    // What the reader has taken is read from its cache line only when the
    // ring looks full by what was last known of it.
    if (m_capacity - (m_writePos - m_oldest) >= size && m_endCount < m_maxRecords) break;
    if (!catchUp(m_header.readPos.load(std::memory_order_acquire))) return Put::Corrupt;
    if (m_capacity - (m_writePos - m_oldest) >= size && m_endCount < m_maxRecords) break;
    // Full: the reader must see everything there to make room.
    publish();
    // A reader that is gone would never make room.
    const Clock::time_point now = Clock::now();
    if (now >= nextCheck) {
      if (!readerAlive()) return Put::ReaderGone;
      nextCheck = now + kAliveCheck;
    }
    if (dropOldest) {
      std::uint64_t expected = m_oldest;
      if (m_header.readPos.compare_exchange_strong(expected, m_ends[m_endHead],
                                                   std::memory_order_acq_rel)) {
        popOldest();
        m_lastWaiting.store(m_endCount, std::memory_order_relaxed);
        ++dropped;
      }
      continue;
    }
    if (!waited) {
      waited = true;
      deadline = now + timeout;
    }
    if (now >= deadline) return Put::TimedOut;
    m_header.writerWaiting.store(1, std::memory_order_seq_cst);
    const std::uint32_t seq = m_header.readSeq.load(std::memory_order_seq_cst);
    if (m_header.readPos.load(std::memory_order_seq_cst) == m_oldest) {
      const auto slice = std::min<Clock::duration>(deadline - now, kAliveCheck);
      ShmFutex::wait(m_header.readSeq, seq, slice);
    }
    m_header.writerWaiting.store(0, std::memory_order_relaxed);
  }
  const std::uint32_t head[2] = {static_cast<std::uint32_t>(length),
                                 ~static_cast<std::uint32_t>(length)};
  const std::uint64_t offset = m_writePos & (m_capacity - 1);
  // The lines a few records ahead are asked for now, for writing: the
  // reader read them a lap ago and still holds them, and taking them from
  // it at the moment of the store would stall this thread at its next
  // locked instruction. The reader does not look there before they are
  // published, so nothing goes to and fro.
  __builtin_prefetch(m_ring + ((m_writePos + kPrefetchAhead) & (m_capacity - 1)), 1);
  if (offset + size <= m_capacity) {
    // The usual case, no wrap: straight into place.
    std::memcpy(m_ring + offset, head, sizeof head);
    std::memcpy(m_ring + offset + ShmRingHeader::kRecordHeader, data, length);
  } else {
    copyIn(m_ring, m_capacity, m_writePos, reinterpret_cast<const unsigned char*>(head),
           sizeof head);
    copyIn(m_ring, m_capacity, m_writePos + ShmRingHeader::kRecordHeader,
           static_cast<const unsigned char*>(data), length);
  }
  m_writePos += size;
  std::size_t slot = m_endHead + m_endCount;
  if (slot >= m_maxRecords) slot -= m_maxRecords;
  m_ends[slot] = m_writePos;
  ++m_endCount;
  m_lastWaiting.store(m_endCount, std::memory_order_relaxed);
  m_pending = true;
  if (publishNow) publish();
  return Put::Written;
}

void ShmRingWriter::publish() {
  if (!m_pending) return;
  m_pending = false;
  m_header.writePos.store(m_writePos, std::memory_order_release);
  wakeReader();
}

void ShmRingWriter::wakeReader() {
  // The reader raises readerSleeping and then looks at writePos; this side
  // has stored writePos and now looks at the flag. A barrier between store
  // and look on each side makes one of the two see the other: here a full
  // one, or none where the reader's barrier across processes stands in
  // for it (only the compiler must keep the order).
  if (m_barrierFree)
    std::atomic_signal_fence(std::memory_order_seq_cst);
  else
    std::atomic_thread_fence(std::memory_order_seq_cst);
  if (m_header.readerSleeping.load(std::memory_order_relaxed) == 0) return;
  // One wake-up a sleep, as on the reader's side.
  if (m_header.readerSleeping.exchange(0, std::memory_order_seq_cst) == 0) return;
  m_header.writeSeq.fetch_add(1, std::memory_order_seq_cst);
  ShmFutex::wakeAll(m_header.writeSeq);
}

void ShmRingWriter::close() {
  publish();
  // Once, so the reader is told whatever it was doing.
  m_header.writerState.store(ShmRingHeader::kClosed, std::memory_order_seq_cst);
  m_header.writeSeq.fetch_add(1, std::memory_order_seq_cst);
  ShmFutex::wakeAll(m_header.writeSeq);
}

}  // namespace RTC
