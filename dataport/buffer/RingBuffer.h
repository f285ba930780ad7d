#ifndef TAVRIN_DATAPORT_RINGBUFFER_H
#define TAVRIN_DATAPORT_RINGBUFFER_H

#include "middleware/base/InternalHeader.h"

#include <cstddef>
#include <cstdint>
#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

#include "dataport/buffer/BufferBase.h"
#include "dataport/buffer/ReentrantMutex.h"

namespace RTC {

// Latest-value channel with a freshness mark: a fixed ring of slots written
// in a circle, of which only the newest is ever read. A write never fails and
// never waits; when every slot holds a sample the oldest is overwritten. The
// newest slot's mark says whether its sample has been taken yet; the buffer
// is empty when it has, or when nothing was ever written.
//
// Threads: every operation may be called from any number of threads at
// once. Each one holds m_mutex for its whole duration, so a reader never
// sees a half-written sample and two readers never both take one fresh
// sample. The mutex is re-entrant: write() and read() go through the virtual
// put() and get() with the lock held, so an override of either runs under
// it, and a class derived from this one can make several operations one
// step with lockBuffer().
//
// get() and getRef() hand out references into the slots. Copying a sample
// through such a reference after the call has returned is not serialised
// with writers: the slot may be overwritten while it is being copied. Use
// read() or peek() to copy a sample safely; use the references only where no
// writer can run at the same time.
template <class T>
class RingBuffer : public BufferBase<T> {
 public:
  template <class U>
  struct Data {
    U sample;
    bool isNew;  // true from the put() that filled the slot until a get() of it
  };

  // Throws std::invalid_argument for a length below 1: the ring needs at
  // least one slot to wrap in and to read from.
  explicit RingBuffer(long length)
      : m_length(checkedLength(length)),
        m_writePos(0),
        // The write position is always one past the reading position; until
        // the first put() a read sees the last slot's all-zero sample.
        m_newestPos(m_length - 1),
        m_slots(static_cast<std::size_t>(m_length), Data<T>{T(), false}) {}

  RingBuffer(const RingBuffer&) = delete;
  RingBuffer& operator=(const RingBuffer&) = delete;

  ~RingBuffer() override = default;

  // m_length never changes after construction, so it needs no lock.
  std::int64_t length() const override { return m_length; }

  bool write(const T& value) override {
    const Lock lock(m_mutex);
    put(value);
    return true;
  }

  bool read(T& value) override {
    // Holding the lock across get() and the copy makes taking the mark and
    // copying the sample one step.
    const Lock lock(m_mutex);
    value = get();
    return true;
  }

  // A ring is never full: a put() overwrites the oldest slot.
  bool isFull() const override { return false; }

  bool isEmpty() const override {
    const Lock lock(m_mutex);
    return !m_slots[static_cast<std::size_t>(m_newestPos)].isNew;
  }

  void put(const T& value) override {
    const Lock lock(m_mutex);
    Data<T>& slot = m_slots[static_cast<std::size_t>(m_writePos)];
    // The sample first, then its mark, then the positions: nothing points at
    // the slot as fresh and newest before its value is in place.
    slot.sample = value;
    slot.isNew = true;
    m_newestPos = m_writePos;
    if (++m_writePos == m_length) m_writePos = 0;
    ++m_stored;
  }

  T& get() override {
    const Lock lock(m_mutex);
    Data<T>& slot = m_slots[static_cast<std::size_t>(m_newestPos)];
    slot.isNew = false;
    return slot.sample;
  }

  T& getRef() override {
    const Lock lock(m_mutex);
    return m_slots[static_cast<std::size_t>(m_newestPos)].sample;
  }

  std::uint64_t peek(T& value) const override {
    const Lock lock(m_mutex);
    value = m_slots[static_cast<std::size_t>(m_newestPos)].sample;
    return m_stored;
  }

 protected:
  using Lock = std::lock_guard<ReentrantMutex>;

  // Holds the buffer's lock until the returned object is destroyed; every
  // operation of this buffer may be called while it is held, on the same
  // thread. Derived classes use it to test and then take or store as one
  // step. Never hold it across a callback, a sleep or a remote call.
  std::unique_lock<ReentrantMutex> lockBuffer() const {
    return std::unique_lock<ReentrantMutex>(m_mutex);
  }

  std::int64_t m_length;
  std::int64_t m_writePos;   // slot the next put() fills
  std::int64_t m_newestPos;  // slot the last put() filled; the one that is read
  std::vector<Data<T>> m_slots;
  std::uint64_t m_stored = 0;  // puts so far: the number peek() gives the newest sample

 private:
  static std::int64_t checkedLength(long length) {
    if (length < 1) {
      throw std::invalid_argument("RingBuffer: length must be at least 1, got " +
                                  std::to_string(length));
    }
    return static_cast<std::int64_t>(length);
  }

  mutable ReentrantMutex m_mutex;
};

}  // namespace RTC

#endif
