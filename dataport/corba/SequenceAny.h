#ifndef TAVRIN_DATAPORT_SEQUENCEANY_H
#define TAVRIN_DATAPORT_SEQUENCEANY_H

#include "middleware/base/InternalHeader.h"

#include <climits>
#include <cstddef>
#include <memory>
#include <type_traits>

// The Any operators of the sample types are global operators that
// argument-dependent lookup does not find: include them before the
// template.
#include <BasicDataType.hh>

#include "dataport/corba/SequenceOf.h"

namespace RTC {

// Puts a batch of samples into an Any and takes it out again, as the batch
// connections send and receive them: with the Any operators of the IDL.
//
// A batch of RTC::TimedLong, the sample that the relay carries millions of
// times a second, is coded as one block instead of member by member: its
// CDR form is a length and then, per sample, three 4-byte integers without
// padding, which is the samples' memory image when the stream has this
// host's byte order. A stream of the other byte order is coded member by
// member, as before. The bytes on the wire are the same either way, and so
// is what an Any holds: the sequence type's own type code and value, which
// the IDL's operators take out of it as usual.
template <class T>
class SequenceAny {
 public:
  using Sequence = typename SequenceOf<T>::type;

  // `any` owns `batch` from here.
  static void insert(CORBA::Any& any, Sequence* batch) { any <<= batch; }

  // The sequence that `any` holds, owned by `any`; false when it holds
  // anything else.
  static bool extract(const CORBA::Any& any, const Sequence*& batch) { return any >>= batch; }
};

template <>
class SequenceAny<RTC::TimedLong> {
 public:
  using Sequence = RTC::TimedLongSeq;

  static void insert(CORBA::Any& any, Sequence* batch) {
    any.PR_insert(RTC::_tc_TimedLongSeq, &marshal, &destroy, batch);
  }

  static bool extract(const CORBA::Any& any, const Sequence*& batch) {
    void* value = nullptr;
    if (!any.PR_extract(RTC::_tc_TimedLongSeq, &unmarshal, &marshal, &destroy, value))
      return false;
    batch = static_cast<const Sequence*>(value);
    return true;
  }

 private:
  // The block is the samples' words: seconds, nanoseconds, data.
  static constexpr CORBA::ULong kWords = 3;
  static_assert(std::is_standard_layout_v<RTC::TimedLong> &&
                    sizeof(RTC::TimedLong) == kWords * sizeof(CORBA::ULong) &&
                    offsetof(RTC::TimedLong, tm) == 0 && offsetof(RTC::Time, sec) == 0 &&
                    offsetof(RTC::Time, nsec) == 4 && offsetof(RTC::TimedLong, data) == 8 &&
                    sizeof(CORBA::Long) == sizeof(CORBA::ULong),
                "a TimedLong is three 4-byte words without padding");

  // Samples whose words fit in one array call.
  static bool fitsOneBlock(CORBA::ULong samples) {
    return samples <= static_cast<CORBA::ULong>(INT_MAX / (kWords * sizeof(CORBA::ULong)));
  }

  static void marshal(cdrStream& s, void* value) {
    const auto& batch = *static_cast<const Sequence*>(value);
    const CORBA::ULong n = batch.length();
    if (s.marshal_byte_swap() || !fitsOneBlock(n)) {
      batch >>= s;
      return;
    }
    s.marshalULong(n);
    if (n != 0)
      s.put_octet_array(reinterpret_cast<const CORBA::Octet*>(&batch[0]),
                        static_cast<int>(n * kWords * sizeof(CORBA::ULong)), omni::ALIGN_4);
  }

  static void unmarshal(cdrStream& s, void*& value) {
    auto batch = std::make_unique<Sequence>();
    CORBA::ULong n;
    n <<= s;
    // Room in the stream for every sample, checked before anything is
    // allocated for them.
    if (!fitsOneBlock(n) || !s.checkInputOverrun(kWords * sizeof(CORBA::ULong), n))
      _CORBA_marshal_sequence_range_check_error(s);
    batch->length(n);
    if (n != 0)
      s.unmarshalArrayULong(reinterpret_cast<CORBA::ULong*>(&(*batch)[0]),
                            static_cast<int>(n * kWords));
    value = batch.release();
  }

  static void destroy(void* value) { delete static_cast<Sequence*>(value); }
};

}  // namespace RTC

#endif
