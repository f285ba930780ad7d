// A batch of TimedLong samples is coded as one block where the stream has
// this host's byte order. These tests hold it to the IDL's own coding: the
// same bytes in both byte orders, values that come back whichever side
// coded them, and a length that the stream cannot hold refused.

#include "dataport/corba/SequenceAny.h"

#include <gtest/gtest.h>
#include <omniORB4/CORBA.h>

#include <string>
#include <vector>

#include "OrbFixture.h"

namespace {

using Codec = RTC::SequenceAny<RTC::TimedLong>;

RTC::TimedLongSeq* samples(CORBA::ULong n) {
  auto* seq = new RTC::TimedLongSeq(n);
  seq->length(n);
  for (CORBA::ULong i = 0; i < n; ++i) {
    // Every byte of every word differs, so a word read in the wrong order
    // or from the wrong place shows.
    (*seq)[i].tm.sec = 0x01020304u + i;
    (*seq)[i].tm.nsec = 0x05060708u + i;
    (*seq)[i].data = static_cast<CORBA::Long>(0x8090a0b0u - i);
  }
  return seq;
}

// The Any as a peer receives it: type code and value, marshalled into a
// stream of the given byte order and read back.
std::string wireBytes(const CORBA::Any& any, bool littleEndian) {
  cdrMemoryStream s;
  s.setByteSwapFlag(littleEndian);
  any >>= s;
  return std::string(static_cast<const char*>(s.bufPtr()), s.bufSize());
}

CORBA::Any received(const CORBA::Any& any, bool littleEndian) {
  cdrMemoryStream s;
  s.setByteSwapFlag(littleEndian);
  any >>= s;
  CORBA::Any in;
  in <<= s;
  return in;
}

void expectSamples(const RTC::TimedLongSeq& got, CORBA::ULong n, const std::string& what) {
  RTC::TimedLongSeq_var want = samples(n);
  ASSERT_EQ(got.length(), n) << what;
  for (CORBA::ULong i = 0; i < n; ++i) {
    ASSERT_EQ(got[i].tm.sec, want[i].tm.sec) << what << " sample " << i;
    ASSERT_EQ(got[i].tm.nsec, want[i].tm.nsec) << what << " sample " << i;
    ASSERT_EQ(got[i].data, want[i].data) << what << " sample " << i;
  }
}

class SequenceAnyTest : public ::testing::Test {
 protected:
  void SetUp() override { orbtest::Orb::instance(); }
};

// Coded as a block or member by member, in either byte order: the same
// bytes, and every way of taking the batch out gives the same samples.
TEST_F(SequenceAnyTest, BlockCodingMatchesTheIdlInBothByteOrders) {
  for (const CORBA::ULong n : {0u, 1u, 3u, 1000u}) {
    for (const bool littleEndian : {true, false}) {
      const std::string what =
          std::to_string(n) + " samples, " + (littleEndian ? "little" : "big") + " endian";
      CORBA::Any block;
      Codec::insert(block, samples(n));
      CORBA::Any idl;
      idl <<= samples(n);
      EXPECT_EQ(wireBytes(block, littleEndian), wireBytes(idl, littleEndian)) << what;

      for (const CORBA::Any* sent : {&block, &idl}) {
        const CORBA::Any in = received(*sent, littleEndian);
        const RTC::TimedLongSeq* batch = nullptr;
        ASSERT_TRUE(Codec::extract(in, batch)) << what;
        expectSamples(*batch, n, what + ", taken as a block");
        const CORBA::Any again = received(*sent, littleEndian);
        const RTC::TimedLongSeq* viaIdl = nullptr;
        ASSERT_TRUE(again >>= viaIdl) << what;
        expectSamples(*viaIdl, n, what + ", taken by the IDL");
      }
    }
  }
}

// An Any can hold its value in the other byte order (as it was written by
// the stream that filled it); the block is then swapped word by word.
TEST_F(SequenceAnyTest, AValueHeldInTheOtherByteOrderIsSwapped) {
  for (const CORBA::ULong n : {1u, 1000u}) {
    RTC::TimedLongSeq_var seq = samples(n);
    CORBA::Any any;
    any.PR_insert(
        RTC::_tc_TimedLongSeq,
        [](cdrStream& s, void* d) {
          static_cast<cdrMemoryStream&>(s).setByteSwapFlag(!omni::myByteOrder);
          *static_cast<const RTC::TimedLongSeq*>(d) >>= s;
        },
        &seq.inout());
    const RTC::TimedLongSeq* batch = nullptr;
    ASSERT_TRUE(Codec::extract(any, batch)) << n;
    expectSamples(*batch, n, std::to_string(n) + " samples held swapped");
  }
}

// Inside one process the Any passes its value as it is: each side takes
// out what the other put in.
TEST_F(SequenceAnyTest, AnUnmarshalledValueIsSharedWithTheIdlOperators) {
  CORBA::Any block;
  Codec::insert(block, samples(5));
  const RTC::TimedLongSeq* viaIdl = nullptr;
  ASSERT_TRUE(block >>= viaIdl);
  expectSamples(*viaIdl, 5, "put in as a block");

  CORBA::Any idl;
  idl <<= samples(7);
  const RTC::TimedLongSeq* batch = nullptr;
  ASSERT_TRUE(Codec::extract(idl, batch));
  expectSamples(*batch, 7, "put in by the IDL");
}

// What is not a batch of TimedLong is not taken; a length that the stream
// cannot hold is refused before anything is allocated for it.
TEST_F(SequenceAnyTest, OtherTypesAndOverlongLengthsAreRefused) {
  const RTC::TimedLongSeq* batch = nullptr;
  CORBA::Any number;
  number <<= CORBA::Long(3);
  EXPECT_FALSE(Codec::extract(number, batch));
  CORBA::Any doubles;
  doubles <<= new RTC::TimedDoubleBatch;
  EXPECT_FALSE(Codec::extract(doubles, batch));

  for (const CORBA::ULong claimed : {3u, 1000u, 0xffffffffu}) {
    CORBA::Any overlong;
    // Two samples' words behind a length of more.
    overlong.PR_insert(
        RTC::_tc_TimedLongSeq,
        [](cdrStream& s, void* d) {
          *static_cast<const CORBA::ULong*>(d) >>= s;
          for (CORBA::ULong w = 0; w < 6; ++w) w >>= s;
        },
        const_cast<CORBA::ULong*>(&claimed));
    EXPECT_THROW(Codec::extract(overlong, batch), CORBA::MARSHAL) << claimed;
  }
}

}  // namespace
