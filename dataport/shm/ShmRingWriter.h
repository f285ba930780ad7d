#ifndef TAVRIN_DATAPORT_SHMRINGWRITER_H
#define TAVRIN_DATAPORT_SHMRINGWRITER_H

#include "middleware/base/InternalHeader.h"

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <vector>

#include "dataport/shm/ShmRingHeader.h"

namespace RTC {

// The writing end of an "SHM" ring (see ShmRingHeader). It keeps the end
// of every record it wrote and the reader has not yet taken, in memory of
// its own: the count of waiting samples comes from there, and a read
// position in the page that is not one of those ends (or lies outside
// what was written) makes the ring corrupt instead of being followed.
//
// A full ring is one with `maxRecords` records waiting or no room for the
// next one. Then put() drops the oldest (counted in `dropped`), or waits
// until the reader makes room, for at most `timeout` in all, asking
// `readerAlive` at least every kAliveCheck meanwhile; a reader that is gone
// ends the wait at once.
//
// Publishing a record is a release store of writePos and a look at
// readerSleeping; the futex call is made only when the reader has said it
// sleeps. Where the reader fences across processes (readerFences, and this
// process registered for it with ShmFence) that look needs no barrier on
// this side, which is what lets a writer run at memory speed; elsewhere a
// full barrier sits between the two.
//
// Threads: one writer at a time (the caller's lock).
class ShmRingWriter {
 public:
  enum class Put { Written, TooLarge, TimedOut, ReaderGone, Corrupt };

  static constexpr std::chrono::milliseconds kAliveCheck{20};
  // How far ahead of the write position the ring's lines are fetched.
  static constexpr std::uint64_t kPrefetchAhead = 1024;

  ShmRingWriter(ShmRingHeader& header, unsigned char* ring, std::uint64_t capacity,
                std::size_t maxRecords);

  // With `publish` false the record is written but the reader is not yet
  // shown it (nor woken): a run of records goes out with its last one, or
  // with publish(). A full ring publishes what is pending before it waits.
  Put put(const void* data, std::size_t length, bool dropOldest, std::chrono::milliseconds timeout,
          const std::function<bool()>& readerAlive, std::uint64_t& dropped, bool publish = true);
  // Shows the reader every record written so far, waking it if it sleeps.
  void publish();
  // Records written and not yet taken; false when the page's read
  // position makes no sense.
  bool waiting(std::size_t& count);
  // The same as last counted by the writer, for a reader of the figures
  // that does not hold the writer's lock (a writer may be waiting in
  // put() for a while).
  std::size_t lastWaiting() const { return m_lastWaiting.load(std::memory_order_relaxed); }
  // No more records: the reader takes what is there and ends.
  void close();

 private:
  // Forgets the records the reader has taken up to `readPos`.
  bool catchUp(std::uint64_t readPos);
  void popOldest();
  void wakeReader();

  ShmRingHeader& m_header;
  unsigned char* m_ring;
  const std::uint64_t m_capacity;
  const std::size_t m_maxRecords;
  std::uint64_t m_writePos = 0;
  bool m_pending = false;  // records written that the reader is not shown yet
  bool m_barrierFree = false;  // the reader's barrier orders our look at its flag
  std::uint64_t m_oldest = 0;  // start of the oldest record not yet taken
  // The ends of the records not yet taken, oldest first: a circle of
  // m_maxRecords slots, m_endCount of them used from m_endHead on.
  std::vector<std::uint64_t> m_ends;
  std::size_t m_endHead = 0;
  std::size_t m_endCount = 0;
  std::atomic<std::size_t> m_lastWaiting{0};
};

}  // namespace RTC

#endif
