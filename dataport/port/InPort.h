#ifndef TAVRIN_DATAPORT_INPORT_H
#define TAVRIN_DATAPORT_INPORT_H

#include "middleware/base/InternalHeader.h"

#include <atomic>
#include <cstdint>
#include <string>

#include "dataport/port/OnBeforeRead.h"
#include "dataport/port/OnBufferEmpty.h"
#include "dataport/port/OnBufferFull.h"
#include "dataport/port/OnReadTransform.h"
#include "dataport/port/OnWrite.h"
#include "dataport/port/OnWriteTransform.h"
#include "dataport/buffer/PollWait.h"
#include "dataport/port/PortCallbacks.h"

namespace RTC {

// Typed input port: the buffer in which a component receives the samples of
// one data input. Peers' samples arrive through write(), called through a
// BufferBase<T>& by the providers and consumers; the write callback sees
// each one before it is stored.
//
// `Buffer` is a buffer class template derived from BufferBase<T> whose
// operations are each serialised, with a protected lockBuffer() that holds
// that serialisation re-entrantly (RingBuffer is one).
//
// Threads: write() and read() may run on any number of threads at once (ORB
// request threads, the threads of pulls). The setters may be called from
// any thread at any time; a change is seen by later write() calls and by a
// wait already under way on its next pass. Callbacks run on the writer's
// thread with no lock held, concurrently when several threads write; each
// must stay alive, and be safe to call, for as long as the port may call it.
// The port never deletes a callback.
template <class T, template <class> class Buffer>
class InPort : public Buffer<T>, public PortCallbacks<T> {
 public:
  InPort(const char* name, T& value, long bufferLength)
      : Buffer<T>(bufferLength), m_name(name != nullptr ? name : ""), m_value(value) {}

  ~InPort() override = default;

  // The callback and waiting setters are PortCallbacks'. The write side's
  // are consulted: write() waits while the buffer is full, when blocking is
  // set, polling every 10 microseconds. The read side's are kept for
  // symmetry with the output port; this port's read() is the buffer's own
  // and does not consult them.

  virtual const char* name() const { return m_name.c_str(); }

  // Leaves `value` as it is.
  virtual void init(T& value) {}

  // Calls the write callback, waits while the buffer is full if blocking is
  // set, then stores the sample (converted, when a transform is set).
  // Returns false only when the buffer is still full and an OnBufferFull
  // callback is set: that callback then gets the sample and nothing is
  // stored. Without that callback a full buffer is overwritten.
  bool write(const T& value) override {
    if (OnWrite<T>* onWrite = this->m_onWrite.load(std::memory_order_acquire)) (*onWrite)(value);

    PollWait::whileBlocked(
        this->m_writeBlocking, this->m_writeTimeout, [] { return kWritePollUs; },
        [this] { return this->isFull(); });

    // The conversion runs before the store so that no lock is held across
    // it; a refused sample has therefore been converted too.
    if (OnWriteTransform<T>* transform = this->m_onWriteTransform.load(std::memory_order_acquire)) {
      return store((*transform)(value), value);
    }
    return store(value, value);
  }

 private:
  static constexpr std::int64_t kWritePollUs = 10;

  bool store(const T& sample, const T& original) {
    OnBufferFull<T>* onFull = this->m_onBufferFull.load(std::memory_order_acquire);
    if (onFull == nullptr) {
      this->put(sample);
      return true;
    }
    bool refused = false;
    {
      // Testing and storing as one step keeps another writer from filling
      // the buffer in between.
      const auto lock = this->lockBuffer();
      refused = this->isFull();
      if (!refused) this->put(sample);
    }
    if (refused) (*onFull)(original);
    return !refused;
  }

  std::string m_name;
  T& m_value;  // the owner's variable; the port neither reads nor writes it
};

}  // namespace RTC

#endif
