#ifndef TAVRIN_DATAPORT_SEQUENCEOF_H
#define TAVRIN_DATAPORT_SEQUENCEOF_H

#include "middleware/base/InternalHeader.h"

#include <type_traits>

#include <BasicDataType.hh>

namespace RTC {

// The IDL sequence that carries several samples of type T in one batch
// call. A sample type can travel in batches once it has one; without,
// its ports take and send one sample a call only.
template <class T>
struct SequenceOf {
  using type = void;
};

template <class T>
constexpr bool hasBatchSequence = !std::is_void_v<typename SequenceOf<T>::type>;

// The batch sequences of the built-in sample types. A user's own IDL types
// declare theirs with TAVRIN_BATCH_SEQUENCE (<tavrin/BatchSequence.h>).
#define TAVRIN_BUILTIN_BATCH_SEQUENCE(SAMPLE, SEQUENCE) \
  template <>                                           \
  struct SequenceOf<SAMPLE> {                           \
    using type = SEQUENCE;                              \
  }
TAVRIN_BUILTIN_BATCH_SEQUENCE(TimedLong, TimedLongSeq);
TAVRIN_BUILTIN_BATCH_SEQUENCE(TimedDouble, TimedDoubleBatch);
TAVRIN_BUILTIN_BATCH_SEQUENCE(TimedString, TimedStringBatch);
TAVRIN_BUILTIN_BATCH_SEQUENCE(TimedDoubleSeq, TimedDoubleSeqBatch);
TAVRIN_BUILTIN_BATCH_SEQUENCE(TimedPose2D, TimedPose2DBatch);
#undef TAVRIN_BUILTIN_BATCH_SEQUENCE

}  // namespace RTC

#endif
