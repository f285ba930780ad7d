#ifndef TAVRIN_DATAPORT_SHMSEGMENT_H
#define TAVRIN_DATAPORT_SHMSEGMENT_H

#include "middleware/base/InternalHeader.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "dataport/shm/ShmRingHeader.h"

namespace RTC {

// One POSIX shared-memory segment of an "SHM" connection, mapped: a
// ShmRingHeader page and the ring's bytes.
//
// The in-port makes it (create(): a random name under /dev/shm, mode 0600,
// so only its user opens it), the out-port's connection opens it by that
// name (open(), which checks owner, mode and size) and removes the name at
// once: from then on the segment lives only as long as the two mappings,
// and nothing is left in /dev/shm however the processes end. The maker
// removes the name too when no writer came.
//
// Liveness: each side holds an open-file-description lock on a byte of its
// own (0 the reader, 1 the writer), which the kernel releases when its
// process ends however it ends; peerHolds() asks whether the other side's
// is still held.
//
// Threads: one owner; peerHolds() and the mapping from any thread.
class ShmSegment {
 public:
  enum class Side { Reader = 0, Writer = 1 };

  static constexpr std::uint64_t kMinCapacity = 64 * 1024;
  static constexpr std::uint64_t kMaxCapacity = 256ULL * 1024 * 1024;

  // A new segment of at least `capacity` bytes of ring (rounded up to a
  // power of two within the limits above), its header filled in and the
  // reader's lock held. Null, with the reason, when the system refuses.
  static std::unique_ptr<ShmSegment> create(std::uint64_t capacity, std::string& reason);
  // The segment of that name, checked and mapped, its name removed and the
  // writer's lock held. Null, with the reason, when it cannot be used.
  static std::unique_ptr<ShmSegment> open(const std::string& name, std::string& reason);

  ~ShmSegment();
  ShmSegment(const ShmSegment&) = delete;
  ShmSegment& operator=(const ShmSegment&) = delete;

  const std::string& name() const { return m_name; }
  ShmRingHeader& header() const { return *static_cast<ShmRingHeader*>(m_base); }
  unsigned char* ring() const { return static_cast<unsigned char*>(m_base) + ShmRingHeader::kSize; }
  // The ring's size as this side knows it (never read back from the page).
  std::uint64_t capacity() const { return m_capacity; }

  // Whether the other side's process still holds its lock.
  bool peerHolds() const;
  // Removes the name from /dev/shm, if it is still there. Idempotent.
  void unlinkName();

 private:
  ShmSegment(std::string name, int fd, void* base, std::size_t size, std::uint64_t capacity,
             Side side);

  std::string m_name;
  int m_fd;
  void* m_base;
  std::size_t m_size;
  std::uint64_t m_capacity;
  Side m_side;
  bool m_named = true;
};

}  // namespace RTC

#endif
