#ifndef TAVRIN_DATAPORT_OUTPORT_H
#define TAVRIN_DATAPORT_OUTPORT_H

#include "middleware/base/InternalHeader.h"

#include <atomic>
#include <cstdint>
#include <optional>

#include "dataport/port/OnBeforeRead.h"
#include "dataport/port/OnBufferEmpty.h"
#include "dataport/port/OnBufferFull.h"
#include "dataport/port/OnReadTransform.h"
#include "dataport/port/OnWrite.h"
#include "dataport/port/OnWriteTransform.h"
#include "dataport/buffer/PollWait.h"
#include "dataport/port/PortCallbacks.h"
#include "middleware/connection/OutPortBase.h"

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
class OutPort : public OutPortBase, public Buffer<T>, public PortCallbacks<T> {
 public:
  OutPort(const char* name, T& value, long bufferLength)
      : OutPortBase(name), Buffer<T>(bufferLength), m_value(value) {}

  ~OutPort() override = default;

  // Calls the write callback, waits while the buffer is full if blocking is
  // set, then stores the sample (converted, when a transform is set) and
  // calls notify(). Returns false when the buffer is still full: the sample
  // is dropped, OnBufferFull (if set) gets it, and nothing is notified.
  bool write(const T& value) override {
    if (OnWrite<T>* onWrite = this->m_onWrite.load(std::memory_order_acquire)) (*onWrite)(value);

    PollWait::whileBlocked(
        this->m_writeBlocking, this->m_writeTimeout,
        [this] { return m_pollInterval.load(std::memory_order_relaxed); },
        [this] { return this->isFull(); });

    // The conversion runs before the store so that no lock is held across
    // it; a refused sample has therefore been converted too.
    OnWriteTransform<T>* transform = this->m_onWriteTransform.load(std::memory_order_acquire);
    Delivery delivery{this, transform != nullptr ? (*transform)(value) : value, 0, t_delivery};
    if (!storeUnlessFull(delivery.sample, delivery.number)) {
      if (OnBufferFull<T>* onFull = this->m_onBufferFull.load(std::memory_order_acquire)) {
        (*onFull)(value);
      }
      return false;
    }
    // While the subscribers run on this thread, peek() gives them this
    // write's own sample: with several writers at once, the newest sample
    // may already be another writer's, and each write must deliver its own.
    const DeliveryScope scope(delivery);
    notify();
    return true;
  }

  // Inside notify() on the thread of a write into this port: that write's
  // sample and its number. Anywhere else: the newest sample.
  std::uint64_t peek(T& value) const override {
    for (const Delivery* d = t_delivery; d != nullptr; d = d->outer) {
      if (d->port == this) {
        value = d->sample;
        return d->number;
      }
    }
    return Buffer<T>::peek(value);
  }

  // Calls OnBeforeRead, waits while the buffer is empty if blocking is set,
  // then takes the newest sample into `value` (converted, when a transform
  // is set) and returns true. When there is no fresh sample it returns false
  // and `value` gets the sample of OnBufferEmpty if set, else is untouched.
  bool read(T& value) override {
    if (OnBeforeRead<T>* before = this->m_onBeforeRead.load(std::memory_order_acquire)) (*before)();

    PollWait::whileBlocked(
        this->m_readBlocking, this->m_readTimeout,
        [this] { return m_pollInterval.load(std::memory_order_relaxed); },
        [this] { return this->isEmpty(); });

    // Testing for a fresh sample, taking it and copying it are one locked
    // step, so two readers can never both take the same sample.
    OnReadTransform<T>* transform = this->m_onReadTransform.load(std::memory_order_acquire);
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
    if (OnBufferEmpty<T>* onEmpty = this->m_onBufferEmpty.load(std::memory_order_acquire)) {
      value = (*onEmpty)();
    }
    return false;
  }

  // Waits: while blocking is set (PortCallbacks' setters, like the
  // callbacks'), write() waits while the buffer is full and read() while it
  // is empty, for at most the time-out in microseconds (negative: no
  // limit), testing every poll interval (default 1000 microseconds; a value
  // below 1 counts as 1).
  void setPollInterval(std::int64_t intervalUs) { m_pollInterval.store(intervalUs); }

 private:
  // The sample a write is delivering, for the thread that delivers it. A
  // subscriber may write into another port on the same thread, so the
  // deliveries under way form a chain.
  struct Delivery {
    const OutPort* port;
    T sample;
    std::uint64_t number;
    const Delivery* outer;
  };
  class DeliveryScope {
   public:
    explicit DeliveryScope(const Delivery& delivery) { t_delivery = &delivery; }
    ~DeliveryScope() { t_delivery = t_delivery->outer; }
    DeliveryScope(const DeliveryScope&) = delete;
    DeliveryScope& operator=(const DeliveryScope&) = delete;
  };
  static thread_local const Delivery* t_delivery;

  // Tests and stores as one step, which keeps another writer from filling
  // the buffer in between, and gives the stored sample's number.
  bool storeUnlessFull(const T& sample, std::uint64_t& number) {
    const auto lock = this->lockBuffer();
    if (this->isFull()) return false;
    this->put(sample);
    T stored;
    number = Buffer<T>::peek(stored);
    return true;
  }

  T& m_value;  // the owner's variable; the port neither reads nor writes it
  std::atomic<std::int64_t> m_pollInterval{1000};
};

template <class T, template <class> class Buffer>
thread_local const typename OutPort<T, Buffer>::Delivery* OutPort<T, Buffer>::t_delivery = nullptr;

}  // namespace RTC

#endif
