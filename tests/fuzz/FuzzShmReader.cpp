// The reading end of an "SHM" ring against a page of any content: the
// input fills the header's positions and the ring's bytes, and is then
// changed under the reader between takes, as another process writing
// garbage into the segment would. Takes are of one record or of runs.
// Every take must end as samples within
// what was written, an empty ring or a corrupt one, never out of bounds
// (the ring sits between pages that fault on any access) and never
// looping (a bounded number of takes).

#include <sys/mman.h>

#include <cstdint>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "dataport/shm/ShmRingHeader.h"
#include "dataport/shm/ShmRingReader.h"

namespace {

constexpr std::uint64_t kCapacity = 1024;

struct Page {
  Page() {
    size = 4096 + RTC::ShmRingHeader::kSize + kCapacity + 4096 + 4096;
    base = static_cast<unsigned char*>(mmap(nullptr, size, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0));
    mprotect(base + 4096, RTC::ShmRingHeader::kSize + 4096, PROT_READ | PROT_WRITE);
    header = new (base + 4096) RTC::ShmRingHeader{};
    // The ring ends where the next page faults.
    ring = base + 4096 + RTC::ShmRingHeader::kSize + 4096 - kCapacity;
  }
  ~Page() { munmap(base, size); }
  unsigned char* base;
  std::size_t size;
  RTC::ShmRingHeader* header;
  unsigned char* ring;
};

std::uint64_t word(const std::uint8_t*& data, std::size_t& size) {
  std::uint64_t value = 0;
  const std::size_t n = size < 8 ? size : 8;
  std::memcpy(&value, data, n);
  data += n;
  size -= n;
  return value;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static Page page;
  std::memset(page.ring, 0, kCapacity);
  page.header->readPos.store(word(data, size) % (4 * kCapacity));
  page.header->writePos.store(word(data, size) % (8 * kCapacity));
  const std::size_t ringBytes = size < kCapacity ? size : kCapacity;
  std::memcpy(page.ring, data, ringBytes);
  data += ringBytes;
  size -= ringBytes;

  RTC::ShmRingReader reader(*page.header, page.ring, kCapacity);
  std::vector<std::uint64_t> storage;
  std::vector<std::uint32_t> lengths;
  std::string why;
  for (int i = 0; i < 64; ++i) {
    const std::uint64_t before = page.header->readPos.load();
    // One record at a time or runs of up to a few, as the input says.
    const std::size_t most = size > 0 ? *data % 5 : 0;
    RTC::ShmRingReader::Take take;
    if (most == 0) {
      std::size_t length = 0;
      take = reader.take(storage, length, why);
      lengths.assign(1, static_cast<std::uint32_t>(length));
    } else {
      take = reader.takeRun(storage, lengths, most, why);
    }
    if (take == RTC::ShmRingReader::Take::Sample) {
      // Every sample lies within the ring and within what was written,
      // and the read position moved past them all.
      if (lengths.empty() || lengths.size() > (most == 0 ? 1 : most)) __builtin_trap();
      std::uint64_t words = 0;
      std::uint64_t moved = 0;
      for (const std::uint32_t length : lengths) {
        if (length > kCapacity) __builtin_trap();
        words += (length + 7) / 8;
        moved += RTC::ShmRingHeader::recordSize(length);
      }
      if (storage.size() < words || moved > kCapacity) __builtin_trap();
      if (page.header->readPos.load() - before != moved) __builtin_trap();
    }
    if (take != RTC::ShmRingReader::Take::Sample) break;
    // The other process moves the write position as it likes meanwhile.
    if (size > 0) page.header->writePos.store(page.header->writePos.load() + word(data, size) % 64);
  }
  return 0;
}
