#ifndef TAVRIN_DATAPORT_SHMRINGHEADER_H
#define TAVRIN_DATAPORT_SHMRINGHEADER_H

#include "middleware/base/InternalHeader.h"

#include <atomic>
#include <cstddef>
#include <cstdint>

namespace RTC {

// The first page of an "SHM" segment; the ring's bytes follow it. One
// writer (the out-port's connection) and one reader (the in-port's) share
// it. Positions count bytes from the start of the connection and only
// grow; a record sits at position % capacity and may wrap round the end:
//
//   u32 length, u32 ~length, `length` bytes of the sample's CDR encoding,
//   zeros up to a multiple of 8.
//
// The writer alone stores writePos and bumps writeSeq after each record
// (the futex word a sleeping reader waits on); the reader advances readPos
// past each record it took and bumps readSeq (the word a blocked writer
// waits on). A writer whose ring is full under "drop_oldest" advances
// readPos itself, by compare-and-swap, so a record is taken by exactly one
// of them. The flags say who sleeps, so that the other side makes the
// wake-up call only then.
//
// Nothing here is trusted: another process of the user may write anything
// into the page, so each side checks every position and length it reads
// (see ShmRingReader, ShmRingWriter) before it uses one.
struct ShmRingHeader {
  static constexpr std::uint64_t kMagic = 0x314d485341565254ULL;  // "TRVASHM1"
  static constexpr std::uint32_t kVersion = 2;
  static constexpr std::size_t kSize = 4096;
  static constexpr std::size_t kRecordHeader = 8;

  enum WriterState : std::uint32_t { kNoWriter = 0, kWriting = 1, kClosed = 2 };

  std::uint64_t magic;
  std::uint32_t version;
  std::uint32_t headerSize;
  std::uint64_t capacity;  // bytes of ring, a power of two
  std::atomic<std::uint32_t> readerFences;

  alignas(64) std::atomic<std::uint64_t> writePos;
  std::atomic<std::uint32_t> writeSeq;

  // A line of its own: the writer looks at it after every record it
  // publishes, and the reader stores into it only when it goes to sleep,
  // so the look stays in the writer's cache while the reader is awake.
  alignas(64) std::atomic<std::uint32_t> readerSleeping;

  alignas(64) std::atomic<std::uint64_t> readPos;
  std::atomic<std::uint32_t> readSeq;
  std::atomic<std::uint32_t> writerWaiting;

  alignas(64) std::atomic<std::uint32_t> writerState;

  // Bytes a record of `length` bytes takes in the ring.
  static constexpr std::uint64_t recordSize(std::uint64_t length) {
    return kRecordHeader + ((length + 7) & ~std::uint64_t{7});
  }
};

static_assert(sizeof(ShmRingHeader) <= ShmRingHeader::kSize);
static_assert(std::atomic<std::uint64_t>::is_always_lock_free);
static_assert(std::atomic<std::uint32_t>::is_always_lock_free);

}  // namespace RTC

#endif
