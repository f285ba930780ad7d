// The types that "SHM" encodes field by field: the bytes are those of the
// CDR stream, so a record is the same whichever way it was written, and
// what the stream wrote reads back whole.

#include <gtest/gtest.h>

#include <omniORB4/CORBA.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "dataport/shm/ShmFixedCodec.h"

namespace {

// Checks a fixed-size codec against omniORB's own marshalling, which serves as the reference. Each
// sample is written both ways and the two byte strings must be equal; the stream's bytes are then
// decoded and compared field by field with the sample. Decoding never sees the codec's own output,
// so an error made alike in encode and decode cannot cancel out.
template <class T>
std::string streamed(const T& sample) {
  cdrMemoryStream out;
  sample >>= out;
  return std::string(static_cast<const char*>(out.bufPtr()), out.bufSize());
}

template <class T>
std::string coded(const T& sample) {
  // The array is exactly kSize long, so comparing with the stream's string checks the size too: 4
  // + 4 + 4 = 12 bytes for a TimedLong.
  unsigned char bytes[RTC::ShmFixedCodec<T>::kSize];
  RTC::ShmFixedCodec<T>::encode(sample, bytes);
  return std::string(reinterpret_cast<const char*>(bytes), sizeof bytes);
}

// decode gets a bare pointer and no length, so `bytes` must hold at least kSize bytes.
template <class T>
T decoded(const std::string& bytes) {
  // Zeroed first, so a field that decode skipped would show as 0 in the cases with nonzero values.
  T sample{};
  RTC::ShmFixedCodec<T>::decode(reinterpret_cast<const unsigned char*>(bytes.data()), sample);
  return sample;
}

TEST(ShmFixedCodec, TimedLongIsItsCdrEncoding) {
  const std::vector<RTC::TimedLong> cases{
      {{0, 0}, 0},
      {{1, 999999999}, -1},
      {{0xffffffffu, 0x01020304u}, std::numeric_limits<CORBA::Long>::min()},
      {{0x7f000001u, 5}, std::numeric_limits<CORBA::Long>::max()},
  };
  for (const RTC::TimedLong& s : cases) {
    SCOPED_TRACE(std::to_string(s.tm.sec) + "." + std::to_string(s.tm.nsec) + " " +
                 std::to_string(s.data));
    // Must be an ASSERT: equal strings also prove that the stream's bytes are long enough for
    // decode below.
    ASSERT_EQ(coded(s), streamed(s));
    const RTC::TimedLong back = decoded<RTC::TimedLong>(streamed(s));
    EXPECT_EQ(back.tm.sec, s.tm.sec);
    EXPECT_EQ(back.tm.nsec, s.tm.nsec);
    EXPECT_EQ(back.data, s.data);
  }
}

TEST(ShmFixedCodec, TimedDoubleIsItsCdrEncoding) {
  const std::vector<RTC::TimedDouble> cases{
      {{0, 0}, 0.0},
      {{7, 123}, -2.5},
      {{0xffffffffu, 0xfffffffeu}, std::numeric_limits<double>::max()},
      {{3, 4}, std::numeric_limits<double>::denorm_min()},
      {{1, 2}, -std::numeric_limits<double>::infinity()},
  };
  for (const RTC::TimedDouble& s : cases) {
    SCOPED_TRACE(std::to_string(s.tm.sec) + "." + std::to_string(s.tm.nsec) + " " +
                 std::to_string(s.data));
    // The double starts at offset 8, after two 4-byte words, so its 8-byte alignment needs no
    // padding: 16 bytes in all.
    ASSERT_EQ(coded(s), streamed(s));
    const RTC::TimedDouble back = decoded<RTC::TimedDouble>(streamed(s));
    EXPECT_EQ(back.tm.sec, s.tm.sec);
    EXPECT_EQ(back.tm.nsec, s.tm.nsec);
    // Compares bit patterns, which is stricter than ==, for which 0.0 and -0.0 are equal.
    EXPECT_EQ(std::memcmp(&back.data, &s.data, sizeof s.data), 0);
  }
}

}  // namespace
