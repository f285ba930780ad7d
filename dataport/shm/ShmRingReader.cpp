#include "dataport/shm/ShmRingReader.h"

#include <algorithm>
#include <cstring>

#include "dataport/shm/ShmFence.h"
#include "dataport/shm/ShmFutex.h"

namespace RTC {

namespace {

// Copies `n` bytes from ring position `at` (which may wrap) to `out`.
void copyOut(const unsigned char* ring, std::uint64_t capacity, std::uint64_t at,
             unsigned char* out, std::uint64_t n) {
  const std::uint64_t offset = at & (capacity - 1);
  const std::uint64_t first = n < capacity - offset ? n : capacity - offset;
  std::memcpy(out, ring + offset, first);
  if (first < n) std::memcpy(out + first, ring, n - first);
}

inline void pause() { __builtin_ia32_pause(); }

// Pauses between two looks at the ring while spinning (1-2 µs).
constexpr int kPollPauses = 64;

}  // namespace

ShmRingReader::Take ShmRingReader::take(std::vector<std::uint64_t>& storage, std::size_t& length,
                                        std::string& why) {
  const Take taken = takeRun(storage, m_oneLength, 1, why);
  if (taken == Take::Sample) length = m_oneLength.front();
  return taken;
}

ShmRingReader::Take ShmRingReader::takeRun(std::vector<std::uint64_t>& storage,
                                           std::vector<std::uint32_t>& lengths, std::size_t most,
                                           std::string& why) {
  most = std::max<std::size_t>(1, std::min(most, m_runLimit));
  for (;;) {
    lengths.clear();
    std::uint64_t r = m_header.readPos.load(std::memory_order_acquire);
    // The write position as last read: the writer's cache line is read
    // again only once this reader has caught up with it (or the writer,
    // dropping the oldest, has moved the read position past it).
    std::uint64_t w = m_knownWrite;
    if (w == r || w - r > m_capacity) {
      w = m_knownWrite = m_header.writePos.load(std::memory_order_acquire);
      if (w == r) return Take::Empty;
    }
    const std::uint64_t used = w - r;  // wraps to a huge number when w < r
    if (used > m_capacity || (r & 7) != 0 || (used & 7) != 0 || used < ShmRingHeader::kRecordHeader) {
      why = "its positions are out of bounds (read " + std::to_string(r) + ", write " +
            std::to_string(w) + ")";
      return Take::Corrupt;
    }
    // Record after record up to the write position: each length checked
    // against what is left of the written part before its bytes are
    // copied out; `at` ends on a record's end.
    std::uint64_t at = r;
    std::size_t words = 0;
    bool bad = false;
    std::uint64_t badLength = 0;
    while (lengths.size() < most && w - at >= ShmRingHeader::kRecordHeader) {
      std::uint32_t head[2];
      copyOut(m_ring, m_capacity, at, reinterpret_cast<unsigned char*>(head), sizeof head);
      const std::uint64_t n = head[0];
      if (head[1] != ~head[0] || n > w - at - ShmRingHeader::kRecordHeader) {
        // Only the first record of a run can end it as corrupt; a later
        // one is the first of the next run.
        if (lengths.empty()) {
          bad = true;
          badLength = n;
        }
        break;
      }
      if (!lengths.empty() && words * 8 + n > kRunBytes) break;
      const std::size_t need = words + static_cast<std::size_t>((n + 7) / 8) + 1;
      if (storage.size() < need) storage.resize(need);
      copyOut(m_ring, m_capacity, at + ShmRingHeader::kRecordHeader,
              reinterpret_cast<unsigned char*>(storage.data() + words), n);
      words += static_cast<std::size_t>((n + 7) / 8);
      lengths.push_back(static_cast<std::uint32_t>(n));
      at += ShmRingHeader::recordSize(n);
    }
    if (bad) {
      // A writer dropping the oldest may have overwritten the record under
      // us; only a record still at the read position is wrong.
      if (m_header.readPos.load(std::memory_order_acquire) != r) continue;
      why = "a record's length is out of bounds (" + std::to_string(badLength) + " bytes, " +
            std::to_string(used) + " written)";
      return Take::Corrupt;
    }
    // The run is ours only if nobody took any of it meanwhile (the writer
    // dropping the oldest); then every copy is whole. Otherwise it is read
    // again, and runs get shorter, so that a writer dropping at every
    // record cannot keep a long one from ever being taken.
    if (!m_header.readPos.compare_exchange_strong(r, at, std::memory_order_seq_cst)) {
      if (m_runLimit > 1) m_runLimit /= 2;
      most = std::min(most, m_runLimit);
      continue;
    }
    if (lengths.size() == m_runLimit && m_runLimit < kLongestRun) m_runLimit *= 2;
    // A writer waiting for room sleeps until told; the flag is read after
    // the new position is out, so one of the two sees the other.
    // One wake-up a wait: the flag is taken back by the first run that
    // sees it (the writer raises it again before it sleeps again).
    if (m_header.writerWaiting.load(std::memory_order_seq_cst) != 0 &&
        m_header.writerWaiting.exchange(0, std::memory_order_seq_cst) != 0) {
      m_header.readSeq.fetch_add(1, std::memory_order_seq_cst);
      ShmFutex::wakeAll(m_header.readSeq);
    }
    return Take::Sample;
  }
}

bool ShmRingReader::recordReady() const {
  return m_header.writePos.load(std::memory_order_acquire) !=
         m_header.readPos.load(std::memory_order_acquire);
}

bool ShmRingReader::wait(std::chrono::nanoseconds longest) {
  using Clock = std::chrono::steady_clock;
  const Clock::time_point start = Clock::now();
  if (m_lastGap < kSpinGap) {
    const Clock::time_point spinUntil = start + 2 * m_lastGap;
    // Polled every few pauses, not at each: every look pulls the writer's
    // cache line away from it while it writes the next record.
    while (!recordReady()) {
      for (int i = 0; i < kPollPauses; ++i) pause();
      if (Clock::now() >= spinUntil) break;
    }
  }
  if (!recordReady()) {
    m_header.readerSleeping.store(1, std::memory_order_seq_cst);
    // The writer looks at the flag after storing writePos without a
    // barrier of its own when the page says this side fences for both
    // (see ShmRingWriter::wakeReader): then this barrier is what makes
    // one of the two see the other.
    if (m_fences) ShmFence::issue();
    const std::uint32_t seq = m_header.writeSeq.load(std::memory_order_seq_cst);
    if (!recordReady() &&
        m_header.writerState.load(std::memory_order_acquire) != ShmRingHeader::kClosed)
      ShmFutex::wait(m_header.writeSeq, seq, longest);
    m_header.readerSleeping.store(0, std::memory_order_relaxed);
  }
  if (recordReady()) {
    const Clock::time_point now = Clock::now();
    m_lastGap = now - m_lastArrival;
    m_lastArrival = now;
    return true;
  }
  return false;
}

void ShmRingReader::linger() {
  if (m_lastGap >= kSpinGap) return;
  for (int i = 0; i < kPollPauses; ++i) pause();
}

void ShmRingReader::wakeReader() {
  m_header.writeSeq.fetch_add(1, std::memory_order_seq_cst);
  ShmFutex::wakeAll(m_header.writeSeq);
}

}  // namespace RTC
