#include "dataport/buffer/RingBuffer.h"

#include <gtest/gtest.h>

#include <chrono>
#include <climits>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

#include "dataport/buffer/ReentrantMutex.h"

#include "PortTestSupport.h"

namespace {

// Element type that counts its live instances and notices a destruction of
// something never constructed or already destroyed.
struct Counted {
  static inline int live = 0;
  static inline int badDestructions = 0;
  static constexpr unsigned kAlive = 0xA11CEu;

  int value = 0;
  unsigned magic = kAlive;

  Counted() { ++live; }
  explicit Counted(int v) : value(v) { ++live; }
  // The magic is not copied: a copy gets kAlive from the member's initializer, whatever state the
  // source is in.
  Counted(const Counted& other) : value(other.value) { ++live; }
  // Assignment creates no instance, so overwriting a slot this way leaves live unchanged.
  Counted& operator=(const Counted& other) {
    value = other.value;
    return *this;
  }
  ~Counted() {
    if (magic != kAlive) ++badDestructions;
    magic = 0;
    --live;
  }
};

// Exposes the positions and slots for the checks of the table.
class Probe : public RTC::RingBuffer<Counted> {
 public:
  using RTC::RingBuffer<Counted>::RingBuffer;
  std::int64_t writePos() const { return m_writePos; }
  std::int64_t newestPos() const { return m_newestPos; }
  // at() throws on an index outside the slots, and a negative one converts to a huge index, so a
  // wrong number in the table fails the test instead of reading stray memory.
  const Data<Counted>& slot(std::int64_t i) const { return m_slots.at(static_cast<std::size_t>(i)); }
  std::size_t slotCount() const { return m_slots.size(); }
};

enum class Op { Put, Write, Read, Get, GetRef, GetRefIsSlot, Peek, Empty, Positions, Slot };

// For Put and Write, a is the value to store; elsewhere a and b are expectations. Positions takes
// newest then write position, Slot takes index then value, and Empty has 1 for true.
struct Step {
  Op op;
  int a = 0;
  int b = 0;
};

// Builds the steps of one case readably.
struct Script {
  std::vector<Step> steps;
  Script& put(int v) { return add({Op::Put, v}); }
  // Both ends are included, so putRange(10, 18) adds nine puts; first above last adds none.
  Script& putRange(int first, int last) {
    for (int v = first; v <= last; ++v) put(v);
    return *this;
  }
  Script& write(int v) { return add({Op::Write, v}); }          // write(v) returns true
  Script& read(int v) { return add({Op::Read, v}); }            // read() returns true and yields v
  Script& get(int v) { return add({Op::Get, v}); }              // get() yields v
  Script& getRef(int v) { return add({Op::GetRef, v}); }        // getRef() yields v
  // Compares addresses, not values, so getRef() has to return the slot's own element and not a
  // copy.
  Script& getRefIsSlot(int i) { return add({Op::GetRefIsSlot, i}); }
  Script& peek(int v) { return add({Op::Peek, v}); }            // peek() yields v
  Script& empty(bool e) { return add({Op::Empty, e ? 1 : 0}); }  // isEmpty() is e
  Script& positions(int newest, int write) { return add({Op::Positions, newest, write}); }
  Script& slot(int i, int v) { return add({Op::Slot, i, v}); }   // slot i holds v
  Script& add(Step s) {
    steps.push_back(s);
    return *this;
  }
};

// The name becomes part of the test's name, so it must be unique in the table and use only
// letters, digits and underscores.
struct Case {
  std::string name;
  long length;
  std::vector<Step> steps;
};

// Test names show the case, not its bytes.
void PrintTo(const Case& c, std::ostream* os) { *os << c.name << " (length " << c.length << ")"; }

// Positions run from 0 to length - 1 and wrap. With length 8, putting 10 to 18 fills slots 0 to 7
// with 10 to 17, then 18 replaces 10 in slot 0, leaving newest at 0 and write at 1.
std::vector<Case> cases() {
  // A new buffer has newest at length - 1 and write at 0, and reading it succeeds with 0 although
  // it is empty. Emptiness means "nothing fresh": get and read clear the mark, peek and getRef
  // leave it, and a second read yields the same value again.
  return {
      {"new_buffer", 8,
       Script().empty(true).positions(7, 0).getRefIsSlot(7).read(0).empty(true).peek(0).getRef(0).steps},
      {"one_put", 8,
       Script().put(1).empty(false).getRef(1).empty(false).peek(1).empty(false).get(1).empty(true)
           .read(1).empty(true).positions(0, 1).steps},
      {"two_puts_one_get_drops_first", 8,
       Script().put(1).put(2).get(2).empty(true).read(2).positions(1, 2).steps},
      {"wrap_around", 8,
       Script().putRange(10, 18).positions(0, 1).slot(0, 18).slot(1, 11).slot(7, 17).getRefIsSlot(0)
           .read(18).empty(true).steps},
      {"overwrite_of_fresh_oldest", 2,
       Script().write(1).write(2).write(3).slot(0, 3).slot(1, 2).positions(0, 1).empty(false).read(3)
           .steps},
      {"freshness_after_read", 8,
       Script().put(1).read(1).empty(true).read(1).empty(true).put(2).empty(false).read(2).empty(true)
           .steps},
      {"size_1", 1,
       Script().positions(0, 0).empty(true).put(1).positions(0, 0).empty(false).put(2).positions(0, 0)
           .slot(0, 2).read(2).empty(true).steps},
      {"size_64", 64,
       Script().positions(63, 0).putRange(1, 65).positions(0, 1).slot(0, 65).slot(1, 2).read(65)
           .steps},
      {"peek_leaves_mark", 8,
       Script().put(5).peek(5).empty(false).read(5).peek(5).empty(true).put(6).peek(6).empty(false)
           .steps},
  };
}

class RingBufferCases : public ::testing::TestWithParam<Case> {
 protected:
  // The counters are static and outlive a test, so a failed case would otherwise spoil the next
  // one.
  void SetUp() override {
    Counted::live = 0;
    Counted::badDestructions = 0;
  }
  void TearDown() override {
    EXPECT_EQ(Counted::live, 0) << "leaked or doubly destroyed elements";
    EXPECT_EQ(Counted::badDestructions, 0);
  }
};

TEST_P(RingBufferCases, Steps) {
  const Case& c = GetParam();
  {
    Probe buffer(c.length);
    ASSERT_EQ(buffer.length(), c.length);
    ASSERT_EQ(buffer.slotCount(), static_cast<std::size_t>(c.length));
    // Construction must leave exactly one element per slot, with any temporaries already gone.
    EXPECT_EQ(Counted::live, c.length);

    int index = 0;
    for (const Step& s : c.steps) {
      SCOPED_TRACE("step " + std::to_string(index++));
      switch (s.op) {
        case Op::Put:
          // The temporary dies at the end of this statement, before live is compared with the
          // length below.
          buffer.put(Counted(s.a));
          break;
        case Op::Write:
          EXPECT_TRUE(buffer.write(Counted(s.a)));
          break;
        case Op::Read: {
          // No script expects -12345, so a read that reports success without filling out is
          // caught. The braces end out's life before the live count is checked.
          Counted out(-12345);
          EXPECT_TRUE(buffer.read(out));
          EXPECT_EQ(out.value, s.a);
          break;
        }
        case Op::Get:
          EXPECT_EQ(buffer.get().value, s.a);
          break;
        case Op::GetRef:
          EXPECT_EQ(buffer.getRef().value, s.a);
          break;
        case Op::GetRefIsSlot:
          EXPECT_EQ(&buffer.getRef(), &buffer.slot(s.a).sample);
          break;
        case Op::Peek: {
          Counted out(-12345);
          buffer.peek(out);
          EXPECT_EQ(out.value, s.a);
          break;
        }
        case Op::Empty:
          EXPECT_EQ(buffer.isEmpty(), s.a != 0);
          break;
        case Op::Positions:
          EXPECT_EQ(buffer.newestPos(), s.a);
          EXPECT_EQ(buffer.writePos(), s.b);
          break;
        case Op::Slot:
          EXPECT_EQ(buffer.slot(s.a).sample.value, s.b);
          break;
      }
      // Holds even after unread elements were overwritten, as in the length 2 case that writes
      // three values: a write is not turned away for lack of room.
      EXPECT_FALSE(buffer.isFull());
      // Only the slots hold elements between steps.
      EXPECT_EQ(Counted::live, c.length);
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Table, RingBufferCases, ::testing::ValuesIn(cases()),
                         [](const auto& info) { return info.param.name; });

class RingBufferLength : public ::testing::TestWithParam<long> {};

TEST_P(RingBufferLength, BelowOneIsRefusedNamingTheLength) {
  Counted::live = 0;
  const long length = GetParam();
  // Only std::invalid_argument is accepted here; another exception type leaves the test body and
  // fails it.
  try {
    RTC::RingBuffer<Counted> buffer(length);
    FAIL() << "length " << length << " was accepted";
  } catch (const std::invalid_argument& e) {
    EXPECT_NE(std::string(e.what()).find(std::to_string(length)), std::string::npos) << e.what();
  }
  EXPECT_EQ(Counted::live, 0);
}

// 0 is the nearest refused length, and LONG_MIN has no positive counterpart in long. Converted to
// an unsigned size unchecked, -1 would become the largest size there is.
INSTANTIATE_TEST_SUITE_P(Refused, RingBufferLength, ::testing::Values(0L, -1L, -64L, LONG_MIN));

TEST(RingBuffer, NewBufferOfSamplesReadsAllZero) {
  RTC::RingBuffer<RTC::TimedLong> buffer(8);
  // Starts from another sample, so a read that leaves out untouched does not pass for one that
  // yields zeros.
  RTC::TimedLong out = porttest::sample(77);
  EXPECT_TRUE(buffer.read(out));
  EXPECT_EQ(out, porttest::zeroSample());
}

// write() and read() reach put() and get() through the virtual interface,
// so a derived buffer that overrides them changes what write and read do.
class SpyBuffer : public RTC::RingBuffer<int> {
 public:
  using RTC::RingBuffer<int>::RingBuffer;
  void put(const int& value) override {
    ++puts;
    // The qualified name bypasses virtual dispatch; a plain put() would call this override again
    // without end. The factor makes the override visible in the data: 3 goes in and 30 comes out.
    RTC::RingBuffer<int>::put(value * 10);
  }
  int& get() override {
    ++gets;
    return RTC::RingBuffer<int>::get();
  }
  int puts = 0;
  int gets = 0;
};

TEST(RingBuffer, WriteAndReadGoThroughVirtualPutAndGet) {
  SpyBuffer spy(4);
  // Calls go through the base interface, so write and read are reached as a user of BufferBase
  // reaches them.
  RTC::BufferBase<int>& buffer = spy;
  EXPECT_TRUE(buffer.write(3));
  int out = 0;
  EXPECT_TRUE(buffer.read(out));
  EXPECT_EQ(out, 30);
  EXPECT_EQ(spy.puts, 1);
  EXPECT_EQ(spy.gets, 1);
  EXPECT_TRUE(buffer.isEmpty());
}

// The buffer's lock: threads that want it at once each get it alone (some
// hold it long enough for the others to sleep on it, not only spin), and
// the holder takes it again without waiting for itself.
TEST(RingBuffer, TheBufferLockIsOneThreadsAtATimeAndTakenAgainByItsHolder) {
  RTC::ReentrantMutex mutex;
  long counter = 0;  // guarded by mutex, and only by it
  long inside = 0;   // threads inside the lock at once
  long most = 0;
  constexpr int kThreads = 4;
  constexpr int kRounds = 20000;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < kRounds; ++i) {
        std::lock_guard<RTC::ReentrantMutex> outer(mutex);
        std::lock_guard<RTC::ReentrantMutex> again(mutex);
        ++inside;
        if (inside > most) most = inside;
        const long seen = counter;
        if (i % 1000 == t) std::this_thread::sleep_for(std::chrono::microseconds(200));
        counter = seen + 1;
        --inside;
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(counter, static_cast<long>(kThreads) * kRounds);
  EXPECT_EQ(most, 1);
}

}  // namespace
