#ifndef TAVRIN_DATAPORT_SHMFIXEDCODEC_H
#define TAVRIN_DATAPORT_SHMFIXEDCODEC_H

#include "middleware/base/InternalHeader.h"

#include <cstddef>
#include <cstring>

#include <omniORB4/CORBA.h>

#include <BasicDataType.hh>

namespace RTC {

// The CDR encoding of a sample type whose encoding has one size whatever
// the sample holds, written and read field by field without a CDR stream:
// the bytes are those the stream would make (native byte order, each field
// at its alignment from the record's start), so a record is the same
// whichever way either side took. kSize 0: the type has no fixed encoding
// here and goes through the stream.
//
// TimedLong is sec, nsec, data: 12 bytes; TimedDouble sec, nsec, then
// the double at offset 8: 16 bytes.
template <class T>
struct ShmFixedCodec {
  static constexpr std::size_t kSize = 0;
};

// A time stamp (two 4-byte words) followed by one scalar `data`, each at
// its natural alignment, which is what the stream gives these types.
template <class T>
struct ShmTimedScalarCodec {
  static constexpr std::size_t kDataSize = sizeof(T::data);
  static constexpr std::size_t kSize = 8 + kDataSize;
  static void encode(const T& s, unsigned char* out) {
    std::memcpy(out, &s.tm.sec, 4);
    std::memcpy(out + 4, &s.tm.nsec, 4);
    std::memcpy(out + 8, &s.data, kDataSize);
  }
  static void decode(const unsigned char* in, T& s) {
    std::memcpy(&s.tm.sec, in, 4);
    std::memcpy(&s.tm.nsec, in + 4, 4);
    std::memcpy(&s.data, in + 8, kDataSize);
  }
};

template <>
struct ShmFixedCodec<TimedLong> : ShmTimedScalarCodec<TimedLong> {};

template <>
struct ShmFixedCodec<TimedDouble> : ShmTimedScalarCodec<TimedDouble> {};

static_assert(ShmFixedCodec<TimedLong>::kSize == 12 && ShmFixedCodec<TimedDouble>::kSize == 16);

}  // namespace RTC

#endif
