// The shared-memory ring of the "SHM" interface type on memory of the
// test's own: records in order across the end of the ring, one at a time
// and in runs, the two full policies, a reader that is gone, a page whose
// positions and lengths are garbage, which the reader refuses without
// reading out of bounds, and a sleeping reader woken by every record.

#include <gtest/gtest.h>

#include <sys/mman.h>
#include <sys/stat.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <thread>
#include <vector>

#include "dataport/shm/ShmRingHeader.h"
#include "dataport/shm/ShmRingReader.h"
#include "dataport/shm/ShmRingWriter.h"
#include "dataport/shm/ShmSegment.h"

namespace {

using RTC::ShmRingHeader;
using RTC::ShmRingReader;
using RTC::ShmRingWriter;

constexpr std::uint64_t kCapacity = 4096;

// A header page and a ring, with guard pages on both sides that fault on
// any access: a read out of bounds ends the test with a crash.
class Page {
 public:
  Page() {
    const std::size_t guard = 4096;
    m_size = guard + ShmRingHeader::kSize + kCapacity + guard;
    m_base = static_cast<unsigned char*>(
        mmap(nullptr, m_size, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0));
    mprotect(m_base + guard, ShmRingHeader::kSize + kCapacity, PROT_READ | PROT_WRITE);
    header = new (m_base + guard) ShmRingHeader{};
    header->capacity = kCapacity;
    ring = m_base + guard + ShmRingHeader::kSize;
  }
  ~Page() { munmap(m_base, m_size); }

  ShmRingHeader* header;
  unsigned char* ring;

 private:
  unsigned char* m_base;
  std::size_t m_size;
};

std::string takeText(ShmRingReader& reader, ShmRingReader::Take* how = nullptr) {
  std::vector<std::uint64_t> storage;
  std::size_t length = 0;
  std::string why;
  const ShmRingReader::Take take = reader.take(storage, length, why);
  if (how != nullptr) *how = take;
  if (take != ShmRingReader::Take::Sample) return "";
  return std::string(reinterpret_cast<const char*>(storage.data()), length);
}

ShmRingWriter::Put put(ShmRingWriter& writer, const std::string& text, bool dropOldest,
                       std::uint64_t& dropped, bool readerAlive = true,
                       std::chrono::milliseconds timeout = std::chrono::milliseconds(50)) {
  return writer.put(text.data(), text.size(), dropOldest, timeout,
                    [readerAlive] { return readerAlive; }, dropped);
}

TEST(ShmRingTest, RecordsOfEverySizeComeOutInOrderAcrossTheEndOfTheRing) {
  Page page;
  ShmRingWriter writer(*page.header, page.ring, kCapacity, 1000);
  ShmRingReader reader(*page.header, page.ring, kCapacity);
  std::uint64_t dropped = 0;
  // Sizes that leave the records at every offset, round the ring many times.
  for (int i = 0; i < 2000; ++i) {
    const std::string text(static_cast<std::size_t>(i % 97), static_cast<char>('a' + i % 26));
    ASSERT_EQ(put(writer, text + std::to_string(i), false, dropped), ShmRingWriter::Put::Written);
    ASSERT_EQ(takeText(reader), text + std::to_string(i)) << i;
  }
  ShmRingReader::Take how;
  EXPECT_EQ(takeText(reader, &how), "");
  EXPECT_EQ(how, ShmRingReader::Take::Empty);
  EXPECT_EQ(dropped, 0u);
}

// What takeRun() gives, as texts, and the sizes of the runs.
std::vector<std::string> takeRuns(ShmRingReader& reader, std::size_t most,
                                  std::vector<std::size_t>& runs, ShmRingReader::Take& last) {
  std::vector<std::string> texts;
  std::vector<std::uint64_t> storage;
  std::vector<std::uint32_t> lengths;
  std::string why;
  while ((last = reader.takeRun(storage, lengths, most, why)) == ShmRingReader::Take::Sample) {
    runs.push_back(lengths.size());
    const std::uint64_t* record = storage.data();
    for (const std::uint32_t length : lengths) {
      texts.emplace_back(reinterpret_cast<const char*>(record), length);
      record += (length + 7) / 8;
    }
  }
  return texts;
}

TEST(ShmRingTest, RunsOfRecordsComeOutWholeInOrderAndNoLongerThanAsked) {
  struct Case {
    std::size_t most;
    std::size_t records;  // written before the reader looks, round the ring
  };
  for (const Case& c : std::vector<Case>{{1, 40}, {3, 40}, {1000, 40}, {64, 100}}) {
    SCOPED_TRACE("most " + std::to_string(c.most) + ", " + std::to_string(c.records) + " records");
    Page page;
    ShmRingWriter writer(*page.header, page.ring, kCapacity, 1000);
    ShmRingReader reader(*page.header, page.ring, kCapacity);
    std::uint64_t dropped = 0;
    std::vector<std::string> written;
    // Three rounds, so that the runs start and end at every offset and
    // cross the end of the ring.
    for (int round = 0; round < 3; ++round) {
      std::vector<std::string> wrote;
      for (std::size_t i = 0; i < c.records; ++i) {
        const std::size_t n = written.size() + wrote.size();
        std::string text(n % 29, static_cast<char>('a' + n % 26));
        text += std::to_string(n);
        ASSERT_EQ(put(writer, text, false, dropped), ShmRingWriter::Put::Written) << n;
        wrote.push_back(text);
      }
      std::vector<std::size_t> runs;
      ShmRingReader::Take last;
      EXPECT_EQ(takeRuns(reader, c.most, runs, last), wrote);
      EXPECT_EQ(last, ShmRingReader::Take::Empty);
      for (const std::size_t run : runs) EXPECT_LE(run, c.most);
      // Each run takes as much as it may of what is there.
      EXPECT_EQ(runs.size(), (c.records + c.most - 1) / c.most);
      written.insert(written.end(), wrote.begin(), wrote.end());
    }
    std::size_t waiting = 0;
    EXPECT_TRUE(writer.waiting(waiting));
    EXPECT_EQ(waiting, 0u);
  }
}

TEST(ShmRingTest, ARunEndsBeforeABadRecordWhichTheNextRunFindsCorrupt) {
  Page page;
  ShmRingWriter writer(*page.header, page.ring, kCapacity, 1000);
  ShmRingReader reader(*page.header, page.ring, kCapacity);
  std::uint64_t dropped = 0;
  ASSERT_EQ(put(writer, "first", false, dropped), ShmRingWriter::Put::Written);
  ASSERT_EQ(put(writer, "second", false, dropped), ShmRingWriter::Put::Written);
  // Another process writes a record whose length runs past what was written.
  const std::uint64_t end = page.header->writePos.load();
  const std::uint32_t head[2] = {500, ~500u};
  std::memcpy(page.ring + end, head, sizeof head);
  page.header->writePos.store(end + 64);
  std::vector<std::size_t> runs;
  ShmRingReader::Take last;
  EXPECT_EQ(takeRuns(reader, 1000, runs, last), (std::vector<std::string>{"first", "second"}));
  EXPECT_EQ(last, ShmRingReader::Take::Corrupt);
  EXPECT_EQ(page.header->readPos.load(), end) << "the bad record stays where it is";
}

// Over a segment as the transport makes it: where the kernel has the
// barrier across processes, the writer publishes without one of its own
// and the reader fences before it sleeps. Every record written while the
// reader sleeps must wake it; a wake-up lost would leave it asleep for the
// whole wait of 30 s.
TEST(ShmRingTest, ASleepingReaderIsWokenByEveryRecord) {
  std::string reason;
  auto made = RTC::ShmSegment::create(1, reason);
  ASSERT_TRUE(made) << reason;
  auto opened = RTC::ShmSegment::open(made->name(), reason);
  ASSERT_TRUE(opened) << reason;
  ShmRingWriter writer(opened->header(), opened->ring(), opened->capacity(), 1000);
  ShmRingReader reader(made->header(), made->ring(), made->capacity());
  constexpr int kRounds = 200;
  std::atomic<int> woken{0};
  std::thread reading([&] {
    std::vector<std::uint64_t> storage;
    std::size_t length = 0;
    std::string why;
    for (int i = 0; i < kRounds; ++i) {
      while (reader.take(storage, length, why) != ShmRingReader::Take::Sample)
        reader.wait(std::chrono::seconds(30));
      woken.store(i + 1);
    }
  });
  std::uint64_t dropped = 0;
  for (int i = 0; i < kRounds; ++i) {
    // Written only once the reader has said it sleeps (or is about to).
    while (made->header().readerSleeping.load() == 0) std::this_thread::yield();
    const auto start = std::chrono::steady_clock::now();
    ASSERT_EQ(writer.put("x", 1, false, std::chrono::seconds(1), [] { return true; }, dropped),
              ShmRingWriter::Put::Written);
    while (woken.load() != i + 1) {
      ASSERT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10))
          << "round " << i << ": the reader slept through the record";
      std::this_thread::yield();
    }
  }
  reading.join();
}

TEST(ShmRingTest, AFullRingDropsTheOldestOrWaitsAtMostTheTimeOut) {
  struct Case {
    bool dropOldest;
    ShmRingWriter::Put lastPut;
    std::vector<std::string> taken;  // what the reader finds afterwards
    std::uint64_t dropped;
  };
  const std::vector<Case> cases{
      {true, ShmRingWriter::Put::Written, {"2", "3", "4"}, 2},
      {false, ShmRingWriter::Put::TimedOut, {"0", "1", "2"}, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.dropOldest ? "drop_oldest" : "block");
    Page page;
    ShmRingWriter writer(*page.header, page.ring, kCapacity, 3);  // three records at most
    ShmRingReader reader(*page.header, page.ring, kCapacity);
    std::uint64_t dropped = 0;
    ShmRingWriter::Put last = ShmRingWriter::Put::Written;
    for (int i = 0; i < 5; ++i) {
      const ShmRingWriter::Put p = put(writer, std::to_string(i), c.dropOldest, dropped);
      if (p != ShmRingWriter::Put::Written) last = p;
    }
    EXPECT_EQ(last, c.lastPut);
    EXPECT_EQ(dropped, c.dropped);
    std::size_t waiting = 0;
    EXPECT_TRUE(writer.waiting(waiting));
    EXPECT_EQ(waiting, 3u);
    std::vector<std::string> taken;
    for (std::string t = takeText(reader); !t.empty(); t = takeText(reader)) taken.push_back(t);
    EXPECT_EQ(taken, c.taken);
    EXPECT_TRUE(writer.waiting(waiting));
    EXPECT_EQ(waiting, 0u);
  }
}

TEST(ShmRingTest, AFullRingWhoseReaderIsGoneEndsTheWriteAtOnce) {
  Page page;
  ShmRingWriter writer(*page.header, page.ring, kCapacity, 1);
  std::uint64_t dropped = 0;
  ASSERT_EQ(put(writer, "first", false, dropped), ShmRingWriter::Put::Written);
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(put(writer, "second", false, dropped, false, std::chrono::seconds(30)),
            ShmRingWriter::Put::ReaderGone);
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
  EXPECT_EQ(put(writer, std::string(kCapacity, 'x'), true, dropped), ShmRingWriter::Put::TooLarge);
}

TEST(ShmRingTest, GarbageInThePageIsRefusedWithoutReadingOutOfBounds) {
  struct Case {
    const char* what;
    std::uint64_t readPos;
    std::uint64_t writePos;
    std::uint32_t length;
    std::uint32_t check;
  };
  const std::uint32_t big = 0xfffffff0u;
  const std::vector<Case> cases{
      {"write behind read", 64, 8, 0, ~0u},
      {"more written than the ring holds", 0, kCapacity + 8, 0, ~0u},
      {"unaligned read position", 3, 64, 0, ~0u},
      {"unaligned amount", 0, 61, 0, ~0u},
      {"less than a record header", 0, 4, 0, ~0u},
      {"length past what was written", 0, 64, 200, ~200u},
      {"huge length", 0, 64, big, ~big},
      {"length without its check", 0, 64, 8, 8},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Page page;
    page.header->readPos.store(c.readPos);
    page.header->writePos.store(c.writePos);
    std::uint32_t head[2] = {c.length, c.check};
    std::memcpy(page.ring + (c.readPos & (kCapacity - 1) & ~std::uint64_t{7}), head, sizeof head);
    ShmRingReader reader(*page.header, page.ring, kCapacity);
    ShmRingReader::Take how;
    EXPECT_EQ(takeText(reader, &how), "");
    EXPECT_EQ(how, ShmRingReader::Take::Corrupt);
    // The writer refuses a read position that is no end of a record it
    // wrote, once it reads it: when the ring looks full.
    ShmRingWriter writer(*page.header, page.ring, kCapacity, 16);
    std::uint64_t dropped = 0;
    if (c.readPos % 8 != 0) {
      ShmRingWriter::Put last = ShmRingWriter::Put::Written;
      for (int i = 0; i < 17 && last == ShmRingWriter::Put::Written; ++i)
        last = put(writer, "x", false, dropped);
      EXPECT_EQ(last, ShmRingWriter::Put::Corrupt);
    }
  }
}

TEST(ShmRingTest, ASegmentIsTheUsersAloneAndLeavesNoNameBehind) {
  std::string reason;
  auto made = RTC::ShmSegment::create(1, reason);
  ASSERT_TRUE(made) << reason;
  EXPECT_EQ(made->capacity(), RTC::ShmSegment::kMinCapacity);
  const std::string path = "/dev/shm" + made->name();
  struct stat st {};
  ASSERT_EQ(stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_FALSE(made->peerHolds());
  {
    auto opened = RTC::ShmSegment::open(made->name(), reason);
    ASSERT_TRUE(opened) << reason;
    EXPECT_NE(stat(path.c_str(), &st), 0) << "the writer removes the name once it has the segment";
    EXPECT_TRUE(made->peerHolds());
    EXPECT_TRUE(opened->peerHolds());
    // One writer a ring.
    EXPECT_FALSE(RTC::ShmSegment::open(made->name(), reason));
  }
  EXPECT_FALSE(made->peerHolds());
  for (const char* name : {"/etc/passwd", "../tavrin-shm-0", "/tavrin-shm-zz"})
    EXPECT_FALSE(RTC::ShmSegment::open(name, reason)) << name;
  auto unused = RTC::ShmSegment::create(1, reason);
  const std::string unusedPath = "/dev/shm" + unused->name();
  unused.reset();
  EXPECT_NE(stat(unusedPath.c_str(), &st), 0) << "a segment no writer took is removed with its reader";
}

}  // namespace
