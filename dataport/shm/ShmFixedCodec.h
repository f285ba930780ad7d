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

template <>
struct ShmFixedCodec<TimedLong> {
  static constexpr std::size_t kSize = 12;
  static void encode(const TimedLong& s, unsigned char* out) {
    std::memcpy(out, &s.tm.sec, 4);
    std::memcpy(out + 4, &s.tm.nsec, 4);
    std::memcpy(out + 8, &s.data, 4);
  }
  static void decode(const unsigned char* in, TimedLong& s) {
    std::memcpy(&s.tm.sec, in, 4);
    std::memcpy(&s.tm.nsec, in + 4, 4);
    std::memcpy(&s.data, in + 8, 4);
  }
};

template <>
struct ShmFixedCodec<TimedDouble> {
  static constexpr std::size_t kSize = 16;
  static void encode(const TimedDouble& s, unsigned char* out) {
    std::memcpy(out, &s.tm.sec, 4);
    std::memcpy(out + 4, &s.tm.nsec, 4);
    std::memcpy(out + 8, &s.data, 8);
  }
  static void decode(const unsigned char* in, TimedDouble& s) {
    std::memcpy(&s.tm.sec, in, 4);
    std::memcpy(&s.tm.nsec, in + 4, 4);
    std::memcpy(&s.data, in + 8, 8);
  }
};

}  // namespace RTC

#endif
