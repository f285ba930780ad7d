#ifndef TAVRIN_DATAPORT_OUTPORT_H
#define TAVRIN_DATAPORT_OUTPORT_H

#include <atomic>
#include <cstdint>
#include <optional>

#include "dataport/OnBeforeRead.h"
#include "dataport/OnBufferEmpty.h"
#include "dataport/OnBufferFull.h"
#include "dataport/OnReadTransform.h"
#include "dataport/OnWrite.h"
#include "dataport/OnWriteTransform.h"
#include "dataport/PollWait.h"
#include "middleware/OutPortBase.h"

namespace RTC {

// Typed output port: the buffer from which one data output of a component
// is delivered. The component writes samples with write(), which announces
// each stored one to the subscribers with notify(); samples leave through
// read(), called through a BufferBase<T>& by the providers and consumers.
// Over a ring buffer the port holds at most one deliverable sample, the
// newest, and a successful read() takes it.
//
// `Buffer` is a buffer class template derived from BufferBase<T> whose
// operations are each serialised, with a protected lockBuffer() that holds
// that serialisation re-entrantly (RingBuffer is one).
//
// Threads: write() and read() may run on any number of threads at once; a
// fresh sample is taken by exactly one read(). The setters may be called
// from any thread at any time; a change is seen by later calls and by a wait
// already under way on its next pass. Callbacks and notify() run on the
// caller's thread with no lock of the port held, concurrently when several
// threads call; each callback must stay alive, and be safe to call, for as
// long as the port may call it. The port never deletes a callback.
template <class T, template <class> class Buffer>
class OutPort : public OutPortBase, public Buffer<T> {
 public:
  OutPort(const char* name, T& value, long bufferLength)
      : OutPortBase(name), Buffer<T>(bufferLength), m_value(value) {}

  ~OutPort() override = default;

  // Calls the write callback, waits while the buffer is full if blocking is
  // set, then stores the sample (converted, when a transform is set) and
  // calls notify(). Returns false when the buffer is still full: the sample
  // is dropped, OnBufferFull (if set) gets it, and nothing is notified.
  bool write(const T& value) override {
    if (OnWrite<T>* onWrite = m_onWrite.load(std::memory_order_acquire)) (*onWrite)(value);

    PollWait::whileBlocked(
        m_writeBlocking, m_writeTimeout,
        [this] { return m_pollInterval.load(std::memory_order_relaxed); },
        [this] { return this->isFull(); });

    // The conversion runs before the store so that no lock is held across
    // it; a refused sample has therefore been converted too.
    OnWriteTransform<T>* transform = m_onWriteTransform.load(std::memory_order_acquire);
    const bool stored = transform != nullptr ? storeUnlessFull((*transform)(value))
                                             : storeUnlessFull(value);
    if (!stored) {
      if (OnBufferFull<T>* onFull = m_onBufferFull.load(std::memory_order_acquire)) {
        (*onFull)(value);
      }
      return false;
    }
    notify();
    return true;
  }

  // Calls OnBeforeRead, waits while the buffer is empty if blocking is set,
  // then takes the newest sample into `value` (converted, when a transform
  // is set) and returns true. When there is no fresh sample it returns false
  // and `value` gets the sample of OnBufferEmpty if set, else is untouched.
  bool read(T& value) override {
    if (OnBeforeRead<T>* before = m_onBeforeRead.load(std::memory_order_acquire)) (*before)();

    PollWait::whileBlocked(
        m_readBlocking, m_readTimeout,
        [this] { return m_pollInterval.load(std::memory_order_relaxed); },
        [this] { return this->isEmpty(); });

    // Testing for a fresh sample, taking it and copying it are one locked
    // step, so two readers can never both take the same sample.
    OnReadTransform<T>* transform = m_onReadTransform.load(std::memory_order_acquire);
    if (transform == nullptr) {
      const auto lock = this->lockBuffer();
      if (!this->isEmpty()) {
        value = this->get();
        return true;
      }
    } else {
      std::optional<T> taken;
      {
        const auto lock = this->lockBuffer();
        if (!this->isEmpty()) taken.emplace(this->get());
      }
      if (taken) {
        value = (*transform)(*taken);
        return true;
      }
    }
    if (OnBufferEmpty<T>* onEmpty = m_onBufferEmpty.load(std::memory_order_acquire)) {
      value = (*onEmpty)();
    }
    return false;
  }

  void setOnWrite(OnWrite<T>* callback) { m_onWrite.store(callback, std::memory_order_release); }
  void setOnWriteTransform(OnWriteTransform<T>* callback) {
    m_onWriteTransform.store(callback, std::memory_order_release);
  }
  void setOnBufferFull(OnBufferFull<T>* callback) {
    m_onBufferFull.store(callback, std::memory_order_release);
  }
  void setOnBeforeRead(OnBeforeRead<T>* callback) {
    m_onBeforeRead.store(callback, std::memory_order_release);
  }
  void setOnReadTransform(OnReadTransform<T>* callback) {
    m_onReadTransform.store(callback, std::memory_order_release);
  }
  void setOnBufferEmpty(OnBufferEmpty<T>* callback) {
    m_onBufferEmpty.store(callback, std::memory_order_release);
  }

  // Waits: while blocking is set, write() waits while the buffer is full and
  // read() while it is empty, for at most the time-out in microseconds
  // (negative: no limit), testing every poll interval (default 1000
  // microseconds; a value below 1 counts as 1).
  void setWriteBlocking(bool blocking) { m_writeBlocking.store(blocking); }
  void setWriteTimeout(std::int64_t timeoutUs) { m_writeTimeout.store(timeoutUs); }
  void setReadBlocking(bool blocking) { m_readBlocking.store(blocking); }
  void setReadTimeout(std::int64_t timeoutUs) { m_readTimeout.store(timeoutUs); }
  void setPollInterval(std::int64_t intervalUs) { m_pollInterval.store(intervalUs); }

 private:
  bool storeUnlessFull(const T& sample) {
    // Testing and storing as one step keeps another writer from filling the
    // buffer in between.
    const auto lock = this->lockBuffer();
    if (this->isFull()) return false;
    this->put(sample);
    return true;
  }

  T& m_value;  // the owner's variable; the port neither reads nor writes it
  std::atomic<std::int64_t> m_pollInterval{1000};
  std::atomic<bool> m_readBlocking{false};
  std::atomic<std::int64_t> m_readTimeout{0};
  std::atomic<bool> m_writeBlocking{false};
  std::atomic<std::int64_t> m_writeTimeout{0};
  std::atomic<OnWrite<T>*> m_onWrite{nullptr};
  std::atomic<OnWriteTransform<T>*> m_onWriteTransform{nullptr};
  std::atomic<OnBeforeRead<T>*> m_onBeforeRead{nullptr};
  std::atomic<OnReadTransform<T>*> m_onReadTransform{nullptr};
  std::atomic<OnBufferFull<T>*> m_onBufferFull{nullptr};
  std::atomic<OnBufferEmpty<T>*> m_onBufferEmpty{nullptr};
};

}  // namespace RTC

#endif
