#ifndef TAVRIN_DATAPORT_BUFFERBASE_H
#define TAVRIN_DATAPORT_BUFFERBASE_H

#include "middleware/base/InternalHeader.h"

#include <cstdint>

namespace RTC {

// Abstract sample buffer through which ports, providers and consumers store
// and fetch samples of one type. Implementations make every operation safe
// to call from any number of threads at once.
template <class T>
class BufferBase {
 public:
  virtual ~BufferBase() = default;

  virtual std::int64_t length() const = 0;
  virtual bool write(const T& value) = 0;
  virtual bool read(T& value) = 0;
  virtual bool isFull() const = 0;
  virtual bool isEmpty() const = 0;
  virtual void put(const T& value) = 0;
  virtual T& get() = 0;
  virtual T& getRef() = 0;

  // Copies the newest sample into `value` as one step, whether or not it
  // has been taken, and leaves the freshness mark alone. Lets several
  // readers each see the newest sample where read() would give it to the
  // first one only. Returns how many samples had been stored when that one
  // was: 0 when nothing ever was, and a new number for every put(), so a
  // reader can tell a sample it has seen from a new one.
  virtual std::uint64_t peek(T& value) const = 0;
};

}  // namespace RTC

#endif
