#ifndef TAVRIN_DATAPORT_SEQUENCEOF_H
#define TAVRIN_DATAPORT_SEQUENCEOF_H

#include <BasicDataType.hh>

namespace RTC {

// The IDL sequence that carries several samples of type T in one batch
// call. A sample type can travel in batches once it has one.
template <class T>
struct SequenceOf;

template <>
struct SequenceOf<RTC::TimedLong> {
  using type = RTC::TimedLongSeq;
};

}  // namespace RTC

#endif
