#ifndef TAVRIN_DATAPORT_SEQUENCEOF_H
#define TAVRIN_DATAPORT_SEQUENCEOF_H

#include "middleware/InternalHeader.h"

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

// Declares the batch sequence of a sample type, for types of a user's own
// IDL too: TAVRIN_BATCH_SEQUENCE(MyModule::MySample, MyModule::MySampleSeq)
// at namespace scope.
#define TAVRIN_BATCH_SEQUENCE(SAMPLE, SEQUENCE) \
  template <>                                   \
  struct RTC::SequenceOf<SAMPLE> {              \
    using type = SEQUENCE;                      \
  }

}  // namespace RTC

TAVRIN_BATCH_SEQUENCE(RTC::TimedLong, RTC::TimedLongSeq);
TAVRIN_BATCH_SEQUENCE(RTC::TimedDouble, RTC::TimedDoubleBatch);
TAVRIN_BATCH_SEQUENCE(RTC::TimedString, RTC::TimedStringBatch);
TAVRIN_BATCH_SEQUENCE(RTC::TimedDoubleSeq, RTC::TimedDoubleSeqBatch);
TAVRIN_BATCH_SEQUENCE(RTC::TimedPose2D, RTC::TimedPose2DBatch);

#endif
