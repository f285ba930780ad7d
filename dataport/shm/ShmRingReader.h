#ifndef TAVRIN_DATAPORT_SHMRINGREADER_H
#define TAVRIN_DATAPORT_SHMRINGREADER_H

#include "middleware/base/InternalHeader.h"

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "dataport/shm/ShmRingHeader.h"

namespace RTC {

// The reading end of an "SHM" ring (see ShmRingHeader): takes one record,
// or a run of them, at a time into memory of its own, and waits for the
// next ones.
//
// The page may hold anything: every position and length is checked
// against the ring's size as this side knows it, and a record is copied
// out before it is decoded, so nothing another process writes meanwhile
// can make the caller read out of bounds or change what it decodes. A
// ring whose positions make no sense is "corrupt" and read no further.
//
// Waiting: a reader that has just seen samples come close together (less
// than kSpinGap apart) spins for up to twice that gap, bounded, before it
// sleeps on the futex, so a steady stream is taken without a wake-up while
// samples a millisecond apart cost no spinning.
//
// Before it sleeps it raises readerSleeping and, where the page says so
// (readerFences), issues a barrier across processes (ShmFence) for the
// writer, which then publishes without one.
//
// Threads: one reading thread; wakeReader() from any.
class ShmRingReader {
 public:
  enum class Take { Sample, Empty, Corrupt };

  static constexpr std::chrono::microseconds kSpinGap{200};
  static constexpr std::size_t kRunBytes = 64 * 1024;
  static constexpr std::size_t kLongestRun = 1 << 16;

  // Made with the page, before any writer has opened it: whether this side
  // fences across processes before it sleeps is read from it here, once.
  ShmRingReader(ShmRingHeader& header, const unsigned char* ring, std::uint64_t capacity)
      : m_header(header), m_ring(ring), m_capacity(capacity),
        m_fences(header.readerFences.load(std::memory_order_relaxed) == 1) {}

  // The next record, copied into `storage` (8-byte aligned), its length in
  // `length`; a writer waiting for room is woken. Corrupt says why in
  // `why`.
  Take take(std::vector<std::uint64_t>& storage, std::size_t& length, std::string& why);
  // The records there, up to `most` of them (and up to kRunBytes, at
  // least one), copied one after the other into `storage`, each from an
  // 8-byte boundary (record i starts at the sum of the lengths before it,
  // each rounded up to 8); their lengths in `lengths`. The read position
  // moves past all of them at once: one look at a waiting writer, one
  // store for the run. Corrupt only for a first record that makes no sense.
  Take takeRun(std::vector<std::uint64_t>& storage, std::vector<std::uint32_t>& lengths,
               std::size_t most, std::string& why);
  // Waits until a record may be there, at most `longest` (spinning first
  // when samples have been coming close together); true when one is.
  bool wait(std::chrono::nanoseconds longest);
  // A pause of about a microsecond without a look at the ring, after a
  // short run, while records come close together (as wait() spins); at
  // once otherwise.
  void linger();
  // Ends a wait() of the reading thread early.
  void wakeReader();

 private:
  bool recordReady() const;

  ShmRingHeader& m_header;
  const unsigned char* m_ring;
  const std::uint64_t m_capacity;
  const bool m_fences;
  std::uint64_t m_knownWrite = 0;  // writePos as last read
  std::size_t m_runLimit = kLongestRun;  // halved by each run lost to a drop
  std::vector<std::uint32_t> m_oneLength;  // take()'s run of one
  std::chrono::steady_clock::time_point m_lastArrival{};
  std::chrono::nanoseconds m_lastGap{std::chrono::seconds(1)};
};

}  // namespace RTC

#endif
