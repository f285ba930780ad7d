#ifndef TAVRIN_DATAPORT_PORTCALLBACKS_H
#define TAVRIN_DATAPORT_PORTCALLBACKS_H

#include "middleware/base/InternalHeader.h"

#include <atomic>
#include <cstdint>

#include "dataport/port/OnBeforeRead.h"
#include "dataport/port/OnBufferEmpty.h"
#include "dataport/port/OnBufferFull.h"
#include "dataport/port/OnReadTransform.h"
#include "dataport/port/OnWrite.h"
#include "dataport/port/OnWriteTransform.h"

namespace RTC {

// The callbacks and waiting settings that a typed input and output port
// both carry, each in an atomic so that its setter may run on any thread at
// any time while the port reads it on the writers' and readers' threads
// (see InPort and OutPort for which ones each consults). A null callback
// is none; the port never deletes a callback.
template <class T>
class PortCallbacks {
 public:
  // The write callback, called first in every write(); null removes it.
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

  // Whether a write waits while the buffer is full (a read while it is
  // empty), and for at most how many microseconds (negative: no limit).
  void setWriteBlocking(bool blocking) { m_writeBlocking.store(blocking); }
  void setWriteTimeout(std::int64_t timeoutUs) { m_writeTimeout.store(timeoutUs); }
  void setReadBlocking(bool blocking) { m_readBlocking.store(blocking); }
  void setReadTimeout(std::int64_t timeoutUs) { m_readTimeout.store(timeoutUs); }

 protected:
  PortCallbacks() = default;
  ~PortCallbacks() = default;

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
