/*
 * Creates, checks and maps the shared memory a ring lives in, and answers whether the other side
 * still holds its lock. The reader's side makes the file under a random name and fills in the
 * header; the writer's side opens it by that name, tests the file's metadata before mapping it and
 * the header afterwards, then claims it. Both paths end in an object that owns descriptor and
 * mapping until it is destroyed. A failure closes the descriptor and returns null with the reason
 * as text.
 */
#include "dataport/shm/ShmSegment.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <new>

#include "dataport/shm/ShmFence.h"

namespace RTC {

namespace {

constexpr const char* kPrefix = "/tavrin-shm-";

// Reads errno, so it has to run before any other call that may change it.
std::string systemError(const std::string& what) { return what + ": " + std::strerror(errno); }

// A name nobody can guess: 128 random bits.
bool randomName(std::string& name) {
  unsigned char bytes[16];
  if (getrandom(bytes, sizeof bytes, 0) != static_cast<ssize_t>(sizeof bytes)) return false;
  char hex[33];
  // Each pass writes two digits and a terminator that the next pass overwrites; the last one (i =
  // 15) fills hex[30] to hex[32], hence 33 characters.
  for (int i = 0; i < 16; ++i) std::snprintf(hex + 2 * i, 3, "%02x", bytes[i]);
  name = std::string(kPrefix) + hex;
  return true;
}

// The names this transport makes: the prefix and 32 hex digits, nothing
// that could lead elsewhere.
bool isSegmentName(const std::string& name) {
  const std::size_t prefix = std::strlen(kPrefix);
  if (name.size() != prefix + 32 || name.compare(0, prefix, kPrefix) != 0) return false;
  for (std::size_t i = prefix; i < name.size(); ++i)
    if (!std::isxdigit(static_cast<unsigned char>(name[i]))) return false;
  return true;
}

// The lock belongs to the open file description, not the process. It is a shared lock, which the
// write-lock probe in peerHolds() conflicts with. The braces matter: these fcntl commands require
// l_pid to be 0.
bool lockByte(int fd, ShmSegment::Side side) {
  struct flock lock {};
  lock.l_type = F_RDLCK;
  lock.l_whence = SEEK_SET;
  lock.l_start = static_cast<int>(side);
  lock.l_len = 1;
  return fcntl(fd, F_OFD_SETLK, &lock) == 0;
}

// Doubles from the minimum: 100000 gives 131072, 0 gives 65536. A request above kMaxCapacity gets
// kMaxCapacity, less than was asked.
std::uint64_t roundedCapacity(std::uint64_t asked) {
  std::uint64_t capacity = ShmSegment::kMinCapacity;
  while (capacity < asked && capacity < ShmSegment::kMaxCapacity) capacity <<= 1;
  return capacity;
}

}  // namespace

ShmSegment::ShmSegment(std::string name, int fd, void* base, std::size_t size,
                       std::uint64_t capacity, Side side)
    : m_name(std::move(name)), m_fd(fd), m_base(base), m_size(size), m_capacity(capacity),
      m_side(side) {}

ShmSegment::~ShmSegment() {
  if (m_side == Side::Reader) unlinkName();
  munmap(m_base, m_size);
  close(m_fd);
}

std::unique_ptr<ShmSegment> ShmSegment::create(std::uint64_t asked, std::string& reason) {
  std::string name;
  if (!randomName(name)) {
    reason = systemError("no random name for a shared-memory segment");
    return nullptr;
  }
  const std::uint64_t capacity = roundedCapacity(asked);
  const std::size_t size = ShmRingHeader::kSize + capacity;
  // O_EXCL makes an existing name an error instead of sharing its segment.
  const int fd = shm_open(name.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd < 0) {
    reason = systemError("cannot make shared-memory segment " + name);
    return nullptr;
  }
  auto fail = [&](const std::string& what) {
    // The reason is built first, since the clean-up calls below may change errno.
    reason = systemError(what + " " + name);
    shm_unlink(name.c_str());
    close(fd);
    return nullptr;
  };
  // The umask may only take bits away; make sure of 0600 all the same.
  if (fchmod(fd, 0600) != 0) return fail("cannot set the mode of");
  // Sized before mapping: touching a mapped page beyond the end of the file raises SIGBUS.
  if (ftruncate(fd, static_cast<off_t>(size)) != 0) return fail("cannot size");
  void* base = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
  if (base == MAP_FAILED) return fail("cannot map");
  if (!lockByte(fd, Side::Reader)) {
    munmap(base, size);
    return fail("cannot lock");
  }
  auto* header = new (base) ShmRingHeader{};
  header->magic = ShmRingHeader::kMagic;
  header->version = ShmRingHeader::kVersion;
  header->headerSize = ShmRingHeader::kSize;
  header->capacity = capacity;
  header->readerFences.store(ShmFence::available() ? 1 : 0, std::memory_order_relaxed);
  return std::unique_ptr<ShmSegment>(new ShmSegment(name, fd, base, size, capacity, Side::Reader));
}

std::unique_ptr<ShmSegment> ShmSegment::open(const std::string& name, std::string& reason) {
  if (!isSegmentName(name)) {
    reason = "\"" + name + "\" is not the name of a shared-memory segment of this transport";
    return nullptr;
  }
  const int fd = shm_open(name.c_str(), O_RDWR | O_CLOEXEC | O_NOFOLLOW, 0);
  if (fd < 0) {
    reason = systemError("cannot open shared-memory segment " + name);
    return nullptr;
  }
  auto fail = [&](const std::string& why) {
    reason = "shared-memory segment " + name + ": " + why;
    close(fd);
    return nullptr;
  };
  struct stat st {};
  if (fstat(fd, &st) != 0) return fail(std::strerror(errno));
  if (st.st_uid != geteuid()) return fail("it belongs to another user");
  if ((st.st_mode & 077) != 0) return fail("others may open it (mode not 0600)");
  const auto size = static_cast<std::uint64_t>(st.st_size);
  // The lower bound also keeps the subtraction below from wrapping around.
  if (size < ShmRingHeader::kSize + kMinCapacity || size > ShmRingHeader::kSize + kMaxCapacity)
    return fail("its size is not that of a ring");
  const std::uint64_t capacity = size - ShmRingHeader::kSize;
  // Positions are turned into offsets by masking with capacity - 1, which only works for a power
  // of two: 65536 & 65535 is 0, while 98304 & 98303 leaves 65536.
  if ((capacity & (capacity - 1)) != 0) return fail("its size is not that of a ring");
  void* base = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
  if (base == MAP_FAILED) return fail(std::string("cannot map it: ") + std::strerror(errno));
  auto unmapAndFail = [&](const std::string& why) {
    munmap(base, size);
    return fail(why);
  };
  auto* header = static_cast<ShmRingHeader*>(base);
  if (header->magic != ShmRingHeader::kMagic || header->version != ShmRingHeader::kVersion ||
      header->headerSize != ShmRingHeader::kSize || header->capacity != capacity)
    return unmapAndFail("it does not hold a ring of this version");
  // The exchange succeeds only while the state is still kNoWriter, so of several openers one gets
  // the ring.
  std::uint32_t none = ShmRingHeader::kNoWriter;
  if (!header->writerState.compare_exchange_strong(none, ShmRingHeader::kWriting))
    return unmapAndFail("another writer has it");
  if (!lockByte(fd, Side::Writer)) return unmapAndFail(std::strerror(errno));
  auto segment = std::unique_ptr<ShmSegment>(
      new ShmSegment(name, fd, base, static_cast<std::size_t>(size), capacity, Side::Writer));
  // Both sides have it mapped: the name has done its work.
  segment->unlinkName();
  return segment;
}

// Asks whether a write lock on the other side's byte would be refused. The kernel sets l_type to
// F_UNLCK when nothing conflicts, so a reader gets false until a writer has opened the segment.
bool ShmSegment::peerHolds() const {
  struct flock probe {};
  probe.l_type = F_WRLCK;
  probe.l_whence = SEEK_SET;
  probe.l_start = m_side == Side::Reader ? 1 : 0;
  probe.l_len = 1;
  if (fcntl(m_fd, F_OFD_GETLK, &probe) != 0) return true;  // cannot tell: assume alive
  return probe.l_type != F_UNLCK;
}

void ShmSegment::unlinkName() {
  if (!m_named) return;
  // Tracks this object's own attempt only. After the writer has removed the name, the reader's
  // call finds nothing, and that result is ignored.
  m_named = false;
  shm_unlink(m_name.c_str());
}

}  // namespace RTC
