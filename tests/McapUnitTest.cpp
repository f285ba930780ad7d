// The MCAP writer and reader against each other, what the reader makes of
// damaged and cut-short files, and the JSON Schema built from type codes.
// The format itself is checked by a reader written apart from these
// (McapRecordingTest runs @mcap/core on recordings).

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <BasicDataType.hh>
#include <nlohmann/json.hpp>

#include "OrbFixture.h"
#include "ProcessFixture.h"
#include "tools/flowctl/ToolError.h"
#include "tools/flowctl/recording/JsonSchema.h"
#include "tools/flowctl/recording/McapReader.h"
#include "tools/flowctl/recording/McapRecording.h"
#include "tools/flowctl/recording/McapWriter.h"

using flowctl::McapReader;
using flowctl::McapWriter;

namespace {

std::string bytesOf(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

void writeBytes(const std::string& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

// What the reader's message of index i must be in the files written below.
std::string payload(std::size_t i) { return "{\"data\":" + std::to_string(i) + "}"; }

std::string readError(const std::string& path) {
  try {
    McapReader reader(path);
  } catch (const flowctl::ToolError& e) {
    return e.what();
  }
  return "";
}

}  // namespace

// Every compression, with chunks small enough that the messages span many
// of them: the reader gets back every schema, channel and message in order.
TEST(McapUnitTest, WhatIsWrittenIsReadBackInEveryCompression) {
  proc::TempDir dir;
  for (const std::string compression : {"zstd", "lz4", ""}) {
    const std::string file = dir.file("all-" + compression + ".mcap");
    McapWriter::Options options;
    options.compression = compression;
    options.chunkSize = 4096;
    options.library = "test";
    {
      McapWriter writer(file, options);
      const auto a = writer.addSchema("A", "jsonschema", "{\"type\":\"object\"}");
      const auto b = writer.addSchema("B", "jsonschema", "{}");
      const auto one = writer.addChannel(a, "one/out", "json", {{"k", "v"}});
      const auto two = writer.addChannel(b, "two/out", "json", {});
      writer.addMetadata("run", {{"by", "test"}});
      for (std::size_t i = 0; i < 3000; ++i)
        writer.write(i % 3 == 0 ? two : one, 1000 + i, 500 + i, payload(i));
      writer.close();
    }
    const McapReader reader(file);
    EXPECT_TRUE(reader.complete()) << compression;
    EXPECT_EQ(reader.library(), "test");
    ASSERT_EQ(reader.schemas().size(), 2u);
    EXPECT_EQ(reader.schemas().at(1).name, "A");
    EXPECT_EQ(reader.schemas().at(1).data, "{\"type\":\"object\"}");
    ASSERT_EQ(reader.channels().size(), 2u);
    EXPECT_EQ(reader.channels().at(1).topic, "one/out");
    EXPECT_EQ(reader.channels().at(1).meta("k"), "v");
    EXPECT_EQ(reader.channels().at(2).schemaId, 2);
    ASSERT_EQ(reader.metadata().size(), 1u);
    EXPECT_EQ(reader.metadata()[0].first, "run");
    ASSERT_EQ(reader.messages().size(), 3000u) << compression;
    std::uint32_t sequence[3] = {0, 0, 0};
    for (std::size_t i = 0; i < 3000; ++i) {
      const McapReader::Message& m = reader.messages()[i];
      ASSERT_EQ(m.data, payload(i)) << compression;
      EXPECT_EQ(m.channelId, i % 3 == 0 ? 2 : 1);
      EXPECT_EQ(m.logTime, 1000 + i);
      EXPECT_EQ(m.publishTime, 500 + i);
      EXPECT_EQ(m.sequence, sequence[m.channelId]++);
    }
  }
}

// A writer killed after its last flush leaves whole chunks and a torn
// record: the reader takes the chunks and says the file is not complete.
// A byte changed inside a chunk, or a file of another kind, is refused.
TEST(McapUnitTest, CutShortFilesReadToTheirLastChunkAndDamagedOnesAreRefused) {
  proc::TempDir dir;
  const std::string file = dir.file("cut.mcap");
  std::string flushed;
  {
    McapWriter::Options options;
    options.compression = "";
    McapWriter writer(file, options);
    const auto channel = writer.addChannel(0, "c/out", "json", {});
    for (std::size_t i = 0; i < 100; ++i) writer.write(channel, i, i, payload(i));
    writer.flush();
    flushed = bytesOf(file);
    for (std::size_t i = 100; i < 200; ++i) writer.write(channel, i, i, payload(i));
  }
  writeBytes(dir.file("torn.mcap"), flushed + bytesOf(file).substr(flushed.size(), 40));
  const McapReader torn(dir.file("torn.mcap"));
  EXPECT_FALSE(torn.complete());
  EXPECT_EQ(torn.messages().size(), 100u);
  EXPECT_EQ(torn.messages().back().data, payload(99));

  std::string damaged = bytesOf(file);
  const std::size_t at = damaged.find(payload(150));
  ASSERT_NE(at, std::string::npos);
  damaged[at + 2] = 'X';
  writeBytes(dir.file("damaged.mcap"), damaged);
  EXPECT_NE(readError(dir.file("damaged.mcap")).find("do not match its CRC"), std::string::npos)
      << readError(dir.file("damaged.mcap"));

  writeBytes(dir.file("other.mcap"), "{\"format\":\"tavrin-record\"}\n");
  EXPECT_NE(readError(dir.file("other.mcap")).find("not an MCAP file"), std::string::npos);
  EXPECT_NE(readError(dir.file("none.mcap")).find("cannot read"), std::string::npos);
}

// A recording of another tool has no type code to rebuild samples by:
// replay refuses it, naming the channel.
TEST(McapUnitTest, ChannelsWithoutATypeCodeAreNotReplayable) {
  proc::TempDir dir;
  const std::string file = dir.file("foreign.mcap");
  {
    McapWriter writer(file, {});
    const auto channel = writer.addChannel(0, "/imu", "json", {});
    writer.write(channel, 1, 1, "{}");
  }
  const McapReader reader(file);
  try {
    flowctl::McapRecording::portsOf(reader);
    ADD_FAILURE() << "a channel without a type code was taken";
  } catch (const flowctl::ToolError& e) {
    EXPECT_NE(std::string(e.what()).find("channel /imu carries no tavrin.typecode"), std::string::npos)
        << e.what();
  }
}

// The schema of each kind of type, at the place in it a viewer looks.
TEST(McapUnitTest, SchemasDescribeTheJsonOfEachKindOfType) {
  CORBA::ORB_ptr orb = orbtest::Orb::instance().orb();
  CORBA::TypeCode_var doubles4 = orb->create_array_tc(4, CORBA::_tc_double);
  CORBA::TypeCode_var bounded = orb->create_sequence_tc(8, CORBA::_tc_octet);
  CORBA::TypeCode_var name = orb->create_string_tc(12);
  CORBA::EnumMemberSeq members;
  members.length(2);
  members[0] = CORBA::string_dup("IDLE");
  members[1] = CORBA::string_dup("BUSY");
  CORBA::TypeCode_var mode = orb->create_enum_tc("IDL:Lab/Mode:1.0", "Mode", members);
  using J = nlohmann::json;
  const struct {
    CORBA::TypeCode_ptr type;
    std::string pointer;
    J expected;
  } cases[] = {
      {RTC::_tc_TimedLong, "/title", "RTC.TimedLong"},
      {RTC::_tc_TimedLong, "/required", J::array({"tm", "data"})},
      {RTC::_tc_TimedLong, "/properties/data",
       {{"type", "integer"}, {"minimum", -2147483648LL}, {"maximum", 2147483647}}},
      {RTC::_tc_TimedLong, "/properties/tm/properties/nsec",
       {{"type", "integer"}, {"minimum", 0}, {"maximum", 4294967295LL}}},
      {RTC::_tc_TimedDouble, "/properties/data/type", "number"},
      {RTC::_tc_TimedString, "/properties/data/type", "string"},
      {RTC::_tc_TimedDoubleSeq, "/properties/data/type", "array"},
      {RTC::_tc_TimedDoubleSeq, "/properties/data/items/type", "number"},
      {RTC::_tc_TimedPose2D, "/properties/data/properties/heading/type", "number"},
      {RTC::_tc_TimedPose2D, "/properties/data/title", "RTC.Pose2D"},
      {doubles4.in(), "/minItems", 4},
      {doubles4.in(), "/maxItems", 4},
      {bounded.in(), "/maxItems", 8},
      {bounded.in(), "/items/maximum", 255},
      {name.in(), "/maxLength", 12},
      {mode.in(), "/enum", J::array({"IDLE", "BUSY"})},
      {CORBA::_tc_boolean, "/type", "boolean"},
  };
  for (const auto& c : cases) {
    const J schema = J::parse(flowctl::JsonSchema::of(c.type).dump());
    EXPECT_EQ(schema.value("$schema", ""), "https://json-schema.org/draft/2020-12/schema");
    const J::json_pointer at(c.pointer);
    ASSERT_TRUE(schema.contains(at)) << c.pointer << " in " << schema.dump();
    EXPECT_EQ(schema[at], c.expected) << c.pointer << " in " << schema.dump();
  }
}
