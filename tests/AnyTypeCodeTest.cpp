// The type code at the head of every Any on the wire: each thread reuses
// the last one it wrote and the last one it read, so a stream of samples of
// one type costs one type code. These tests mix types, positions and
// type codes that differ in a single byte, and check that every Any still
// comes back with its own type and value.

#include <gtest/gtest.h>
#include <omniORB4/CORBA.h>

#include <BasicDataType.hh>

#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "OrbFixture.h"

namespace {

CORBA::ORB_ptr orb() { return orbtest::Orb::instance().orb(); }

// A struct type with one long member.
CORBA::TypeCode_ptr structOfLong(const char* id, const char* name) {
  CORBA::StructMemberSeq members;
  members.length(1);
  members[0].name = CORBA::string_dup("x");
  members[0].type = CORBA::TypeCode::_duplicate(CORBA::_tc_long);
  return orb()->create_struct_tc(id, name, members);
}

// struct Node { long v; sequence<Node> kids; }: its type code refers to
// itself by an offset inside its own encoding.
CORBA::TypeCode_ptr nodeType() {
  CORBA::TypeCode_var self = orb()->create_recursive_tc("IDL:test/Node:1.0");
  CORBA::StructMemberSeq members;
  members.length(2);
  members[0].name = CORBA::string_dup("v");
  members[0].type = CORBA::TypeCode::_duplicate(CORBA::_tc_long);
  members[1].name = CORBA::string_dup("kids");
  members[1].type = orb()->create_sequence_tc(0, self.in());
  return orb()->create_struct_tc("IDL:test/Node:1.0", "Node", members);
}

// An Any of type `tc` whose value is the longs `values`, read from a
// stream as a peer would send it.
CORBA::Any anyOf(CORBA::TypeCode_ptr tc, const std::vector<CORBA::ULong>& values) {
  cdrMemoryStream wire;
  CORBA::TypeCode::marshalTypeCode(tc, wire);
  for (CORBA::ULong v : values) v >>= wire;
  CORBA::Any any;
  any <<= wire;
  return any;
}

std::string valueBytes(const CORBA::Any& any) {
  cdrMemoryStream s;
  any.NP_marshalDataOnly(s);
  return std::string(static_cast<const char*>(s.bufPtr()), s.bufSize());
}

RTC::TimedLong timedLong(CORBA::Long data) {
  RTC::TimedLong s;
  s.tm.sec = 7;
  s.tm.nsec = 9;
  s.data = data;
  return s;
}

// Walks the encoding of a type code built of structs, strings and longs, as
// CDR lays it out, and collects the bytes that only align what follows.
class PaddingCollector {
 public:
  explicit PaddingCollector(const cdrMemoryStream& s)
      : m_data(static_cast<const unsigned char*>(s.bufPtr())), m_size(s.bufSize()) {}

  // The gap bytes of the type code at the stream's start; `end` is set to
  // where it ends.
  std::vector<unsigned char> gapsOfTypeCode(std::size_t& end) {
    end = 0;
    typeCode(end, 0);
    return m_gaps;
  }

 private:
  // Alignment is counted from the start of the innermost encapsulation.
  void align(std::size_t& pos, std::size_t base) {
    while ((pos - base) % 4 != 0 && pos < m_size) m_gaps.push_back(m_data[pos++]);
  }
  CORBA::ULong ulong(std::size_t& pos, std::size_t base) {
    align(pos, base);
    CORBA::ULong v = 0;
    if (pos + 4 <= m_size) std::memcpy(&v, m_data + pos, 4);  // native byte order
    pos += 4;
    return v;
  }
  void string(std::size_t& pos, std::size_t base) { pos += ulong(pos, base); }
  void typeCode(std::size_t& pos, std::size_t base) {
    const CORBA::ULong kind = ulong(pos, base);
    if (kind != CORBA::tk_struct) return;
    const CORBA::ULong length = ulong(pos, base);
    const std::size_t inner = pos;
    ++pos;  // byte order
    string(pos, inner);  // repository id
    string(pos, inner);  // name
    const CORBA::ULong members = ulong(pos, inner);
    for (CORBA::ULong i = 0; i < members && pos < m_size; ++i) {
      string(pos, inner);
      typeCode(pos, inner);
    }
    EXPECT_EQ(pos, inner + length);
    pos = inner + length;
  }

  const unsigned char* m_data;
  std::size_t m_size;
  std::vector<unsigned char> m_gaps;
};

// Leaves freed heap blocks of many sizes, and the stack below the caller,
// full of 0xA5, so that a buffer the ORB takes next, on the heap or on the
// stack, starts with bytes that are not zero.
__attribute__((noinline)) void dirtyTheStack() {
  volatile unsigned char bytes[32768];
  for (auto& b : bytes) b = 0xA5;
}

void dirtyMemory() {
  std::vector<std::vector<unsigned char>> blocks;
  for (std::size_t size = 8; size <= 4096; size += size / 2 + 8)
    for (int i = 0; i < 4; ++i) blocks.emplace_back(size, 0xA5);
  blocks.clear();
  dirtyTheStack();
}

}  // namespace

TEST(AnyTypeCodeTest, AnysOfMixedTypesInOneStreamComeBackWithTheirOwnTypeAndValue) {
  CORBA::TypeCode_var a = structOfLong("IDL:test/A:1.0", "A");
  // B's encoding has A's length and differs from it in two bytes.
  CORBA::TypeCode_var b = structOfLong("IDL:test/B:1.0", "B");
  CORBA::TypeCode_var node = nodeType();

  std::vector<CORBA::Any> sent;
  auto add = [&sent](const CORBA::Any& any) { sent.push_back(any); };
  CORBA::Any any;
  any <<= timedLong(1);
  add(any);
  any <<= timedLong(2);
  add(any);
  RTC::TimedLongSeq batch;
  batch.length(2);
  batch[0] = timedLong(3);
  batch[1] = timedLong(4);
  any <<= batch;
  add(any);
  RTC::TimedDouble d;
  d.tm.sec = 1;
  d.tm.nsec = 2;
  d.data = 2.5;
  any <<= d;
  add(any);
  any <<= static_cast<CORBA::Long>(-8);
  add(any);
  add(anyOf(a, {11}));
  add(anyOf(b, {12}));
  add(anyOf(a, {13}));
  // Node { 5, [ Node { 6, [] } ] }
  add(anyOf(node, {5, 1, 6, 0}));
  any <<= timedLong(5);
  add(any);
  add(anyOf(node, {7, 0}));
  add(anyOf(node, {8, 0}));

  // An octet first and between some of them, so that the same type code is
  // written at offsets of every alignment.
  cdrMemoryStream wire;
  for (std::size_t i = 0; i < sent.size(); ++i) {
    if (i % 3 == 0) wire.marshalOctet(CORBA::Octet(i));
    sent[i] >>= wire;
  }

  cdrMemoryStream in(wire.bufPtr(), wire.bufSize());
  for (std::size_t i = 0; i < sent.size(); ++i) {
    SCOPED_TRACE("any " + std::to_string(i));
    if (i % 3 == 0) {
      ASSERT_EQ(in.unmarshalOctet(), CORBA::Octet(i));
    }
    CORBA::Any got;
    got <<= in;
    CORBA::TypeCode_var want = sent[i].type();
    CORBA::TypeCode_var type = got.type();
    EXPECT_TRUE(type->equal(want.in()));
    EXPECT_EQ(valueBytes(got), valueBytes(sent[i]));
  }
  EXPECT_EQ(in.checkInputOverrun(1, 1), false);
}

// The encoding kept for a type code must not outlive it: a type code made
// after the last one was freed may be given the same address.
TEST(AnyTypeCodeTest, ATypeCodeMadeWhereAFreedOneWasGetsItsOwnEncoding) {
  for (int i = 0; i < 32; ++i) {
    const std::string id = "IDL:test/Long" + std::to_string(i) + ":1.0";
    const std::string name = "Long" + std::to_string(i);
    cdrMemoryStream wire;
    {
      CORBA::TypeCode_var alias = orb()->create_alias_tc(id.c_str(), name.c_str(), CORBA::_tc_long);
      CORBA::Any any;
      any <<= static_cast<CORBA::Long>(i);
      any.type(alias.in());
      any >>= wire;
    }
    CORBA::Any got;
    got <<= wire;
    CORBA::TypeCode_var type = got.type();
    ASSERT_STREQ(type->id(), id.c_str());
    CORBA::Long value = -1;
    ASSERT_TRUE(got >>= value);
    EXPECT_EQ(value, i);
  }
}

// A type code that failed to read leaves nothing behind that a later Any
// with the same bytes could pick up.
TEST(AnyTypeCodeTest, AMalformedTypeCodeIsRefusedEveryTimeItComes) {
  // A struct whose encapsulation announces two members and holds one.
  auto malformed = [] {
    // Zeroed, so that both rounds send the same bytes.
    cdrEncapsulationStream params(0, true);
    params.marshalRawString("IDL:test/Short:1.0");
    params.marshalRawString("Short");
    CORBA::ULong(2) >>= params;
    params.marshalRawString("x");
    CORBA::ULong(CORBA::tk_long) >>= params;
    cdrMemoryStream wire;
    CORBA::ULong(CORBA::tk_struct) >>= wire;
    CORBA::ULong(params.bufSize()) >>= wire;
    wire.put_octet_array(static_cast<const CORBA::Octet*>(params.bufPtr()), params.bufSize());
    CORBA::Long(1) >>= wire;
    return wire;
  };
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    cdrMemoryStream bad = malformed();
    CORBA::Any refused;
    EXPECT_THROW(refused <<= bad, CORBA::MARSHAL);

    CORBA::Any fine;
    fine <<= static_cast<CORBA::Long>(3);
    cdrMemoryStream wire;
    fine >>= wire;
    CORBA::Any got;
    got <<= wire;
    CORBA::Long value = 0;
    EXPECT_TRUE(got >>= value);
    EXPECT_EQ(value, 3);
  }
}

// The gaps that align a type code's fields travel to the peer: they must be
// zeros, not whatever the sender's buffer held before.
TEST(AnyTypeCodeTest, ATypeCodesAlignmentGapsAreSentAsZeros) {
  for (int i = 0; i < 16; ++i) {
    SCOPED_TRACE("round " + std::to_string(i));
    // Ids and names of every length modulo 4, so that gaps of every size
    // come after them; made anew each round, so nothing is kept from the
    // round before.
    const std::string suffix(static_cast<std::size_t>(i % 4), 'x');
    CORBA::StructMemberSeq inner;
    inner.length(2);
    inner[0].name = CORBA::string_dup(("s" + suffix).c_str());
    inner[0].type = CORBA::TypeCode::_duplicate(CORBA::_tc_ulong);
    inner[1].name = CORBA::string_dup("n");
    inner[1].type = CORBA::TypeCode::_duplicate(CORBA::_tc_ulong);
    CORBA::StructMemberSeq outer;
    outer.length(2);
    outer[0].name = CORBA::string_dup(("tm" + suffix).c_str());
    outer[0].type = orb()->create_struct_tc(("IDL:test/T" + suffix + ":1.0").c_str(),
                                            ("T" + suffix).c_str(), inner);
    outer[1].name = CORBA::string_dup("data");
    outer[1].type = CORBA::TypeCode::_duplicate(CORBA::_tc_long);
    CORBA::TypeCode_var tc = orb()->create_struct_tc(
        ("IDL:test/Sample" + suffix + ":1.0").c_str(), ("Sample" + suffix).c_str(), outer);

    // Written on its own, and at the head of an Any (followed by its three
    // longs).
    dirtyMemory();
    cdrMemoryStream plain;
    CORBA::TypeCode::marshalTypeCode(tc.in(), plain);
    dirtyMemory();
    const CORBA::Any any = anyOf(tc.in(), {1, 2, 3});
    dirtyMemory();
    cdrMemoryStream head;
    any >>= head;

    const std::pair<const cdrMemoryStream*, std::size_t> written[] = {{&plain, 0}, {&head, 12}};
    for (const auto& [stream, after] : written) {
      std::size_t end = 0;
      const std::vector<unsigned char> gaps = PaddingCollector(*stream).gapsOfTypeCode(end);
      EXPECT_EQ(end + after, stream->bufSize());
      EXPECT_FALSE(gaps.empty());
      EXPECT_EQ(gaps, std::vector<unsigned char>(gaps.size(), 0));
    }
  }
}
