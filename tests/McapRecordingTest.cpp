// flowctl record --format mcap against real components, each recording
// read by @mcap/core (tests/mcap/read-mcap.js, its indexed reader and its
// stream reader) and compared with what was injected; replay of the same
// file; and 100,000 samples at full rate, none lost.

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "BatchSupport.h"
#include "FlowctlFixture.h"
#include "McapReaderSupport.h"

using flowctltest::linesOf;
using nlohmann::json;

class McapRecordingTest : public FlowctlFixture {
 protected:
  bool waitForConnections(const std::string& component, const std::string& name, std::size_t n) {
    return proc::waitUntil([&] {
      RTC::PortService_var p = port(component, name);
      RTC::ConnectorProfileList_var list = p->get_connector_profiles();
      return list->length() == n;
    });
  }

  // What read-mcap.js found: the summary line, then one per message.
  struct Read {
    json summary;
    std::vector<json> messages;
  };
  Read readMcap(const std::string& file, const std::vector<std::string>& extra = {}) {
    std::vector<std::string> args{file};
    args.insert(args.end(), extra.begin(), extra.end());
    const proc::RunResult r = proc::run(readers::node("read-mcap.js", args), m_dir, std::chrono::seconds(60));
    EXPECT_EQ(r.code, 0) << r.err;
    Read read;
    std::vector<json> lines = readers::jsonLines(r.out);
    if (lines.empty()) return read;
    read.summary = lines.front();
    read.messages.assign(lines.begin() + 1, lines.end());
    return read;
  }
};

// Two ports, one feeding the other: one channel each with its topic, a
// shared schema of the port's type, the in-ports it fed; every message
// with its value, time stamp as publish time and time of receipt as log
// time, in order; a range of log times read through the indexes; and the
// file replayed into the components again.
TEST_F(McapRecordingTest, RecordedPortsReadBackApartAndReplay) {
  startComponent("Tavrin0.rtc");
  startComponent("Tavrin1.rtc");
  ASSERT_EQ(flowctl({"connect", "Tavrin0.rtc:out", "Tavrin1.rtc:in"}).code, 0);
  const std::string file = m_dir.file("two.mcap");
  const unsigned long long before = readers::wallNs();
  proc::Process& record =
      startFlowctl({"record", file, "Tavrin0.rtc:out", "Tavrin1.rtc:out", "-n", "6"}, "record");
  ASSERT_TRUE(waitForConnections("Tavrin0.rtc", "out", 2)) << record.err();
  ASSERT_TRUE(waitForConnections("Tavrin1.rtc", "out", 1)) << record.err();
  ASSERT_EQ(flowctl({"inject", "Tavrin0.rtc:in", "--rate", "20", "10.100 5", "11.200 -7",
                     "12.300 2147483647"})
                .code,
            0);
  ASSERT_EQ(record.exitCode(), 0) << record.err();
  const unsigned long long after = readers::wallNs();

  const Read read = readMcap(file);
  const json& s = read.summary;
  EXPECT_EQ(s["library"].get<std::string>().rfind("flowctl ", 0), 0u) << s["library"];
  ASSERT_EQ(s["schemas"].size(), 1u) << s.dump();
  EXPECT_EQ(s["schemas"][0]["name"], "RTC.TimedLong");
  EXPECT_EQ(s["schemas"][0]["encoding"], "jsonschema");
  const json schema = json::parse(s["schemas"][0]["data"].get<std::string>());
  EXPECT_EQ(schema["properties"]["data"]["type"], "integer");
  EXPECT_EQ(schema["properties"]["tm"]["properties"]["sec"]["type"], "integer");
  ASSERT_EQ(s["channels"].size(), 2u);
  std::map<std::string, json> channels;
  for (const json& c : s["channels"]) channels[c["topic"]] = c;
  ASSERT_EQ(channels.count("Tavrin0.rtc/out"), 1u) << s.dump();
  ASSERT_EQ(channels.count("Tavrin1.rtc/out"), 1u) << s.dump();
  for (const auto& [topic, c] : channels) {
    EXPECT_EQ(c["messageEncoding"], "json");
    EXPECT_EQ(c["schemaId"], s["schemas"][0]["id"]);
  }
  EXPECT_EQ(channels["Tavrin0.rtc/out"]["metadata"]["tavrin.address"], "Tavrin0.rtc:out");
  EXPECT_EQ(json::parse(channels["Tavrin0.rtc/out"]["metadata"]["tavrin.connected_to"].get<std::string>()),
            json::array({"Tavrin1.rtc:in"}));
  EXPECT_EQ(s["statistics"]["messageCount"], "6");
  EXPECT_GE(s["chunks"].get<int>(), 1);

  ASSERT_EQ(read.messages.size(), 6u);
  std::map<std::string, std::vector<long>> values;
  std::map<std::string, std::vector<std::string>> published;
  std::map<std::string, std::uint32_t> sequence;
  unsigned long long lastLog = 0;
  for (const json& m : read.messages) {
    const std::string topic = m["topic"];
    values[topic].push_back(m["data"]["data"]);
    published[topic].push_back(m["publishTime"]);
    EXPECT_EQ(m["sequence"], sequence[topic]++);
    const unsigned long long log = std::stoull(m["logTime"].get<std::string>());
    EXPECT_GE(log, lastLog);
    EXPECT_GE(log, before);
    EXPECT_LE(log, after);
    lastLog = log;
  }
  const std::vector<long> injected{5, -7, 2147483647};
  const std::vector<std::string> stamps{"10100000000", "11200000000", "12300000000"};
  for (const char* topic : {"Tavrin0.rtc/out", "Tavrin1.rtc/out"}) {
    EXPECT_EQ(values[topic], injected) << topic;
    EXPECT_EQ(published[topic], stamps) << topic;
  }

  // The indexed reader seeks to a range of log times.
  const std::string from = read.messages[1]["logTime"];
  const std::string to = read.messages[3]["logTime"];
  const Read range = readMcap(file, {"--from", from, "--to", to});
  ASSERT_EQ(range.messages.size(), 3u);
  EXPECT_EQ(range.messages.front()["logTime"], from);
  EXPECT_EQ(range.messages.back()["logTime"], to);

  // Replayed: the recorded Tavrin0.rtc:out into Tavrin1.rtc:in (now fed by
  // nothing else), its stamps kept.
  ASSERT_EQ(flowctl({"disconnect", "Tavrin0.rtc:out", "--all"}).code, 0);
  proc::Process& echo = startFlowctl(
      {"echo", "Tavrin1.rtc:out", "-n", "3", "--format", "csv", "--subscription", "flush"}, "echo");
  ASSERT_TRUE(waitForConnections("Tavrin1.rtc", "out", 1)) << echo.err();
  const auto replay = flowctl({"replay", file, "Tavrin1.rtc:in", "Tavrin0.rtc:in", "--rate", "4"});
  ASSERT_EQ(replay.code, 0) << replay.err;
  ASSERT_EQ(echo.exitCode(), 0) << echo.err();
  EXPECT_EQ(linesOf(echo.out()),
            (std::vector<std::string>{"sec,nsec,data", "10,100000000,5", "11,200000000,-7",
                                      "12,300000000,2147483647"}));

  // A damaged file is one line and status 2.
  std::ofstream(m_dir.file("bad.mcap"), std::ios::binary) << std::string("\x89MCAP0\r\n", 8) << "\x06garbage";
  const auto bad = flowctl({"replay", m_dir.file("bad.mcap"), "Tavrin1.rtc:in"});
  EXPECT_EQ(bad.code, 2) << bad.err;
  EXPECT_EQ(linesOf(bad.err).size(), 1u) << bad.err;
}

// A struct type, in lz4 and in uncompressed chunks: its schema names its
// fields and the messages carry them, as a viewer plots them; replay
// builds the same samples again.
TEST_F(McapRecordingTest, StructSamplesRecordWithTheirFieldsInEveryCompression) {
  const std::string peer = "TypedPeer0-TimedPose2D.rtc";
  m_components.emplace_back(
      std::vector<std::string>{proc::binDir() + "/typed_port_peer", "--type", "TimedPose2D", "--naming",
                               m_naming.address(), "--name-format", "%n-TimedPose2D.rtc"},
      m_dir.file("pose.out"), m_dir.file("pose.err"));
  ASSERT_TRUE(waitUntilBound(peer)) << m_components.back().err();
  const std::string pose = R"({"tm":{"sec":7,"nsec":5},"data":{"x":1.5,"y":-2.0,"heading":0.25}})";
  for (const std::string compression : {"lz4", "none"}) {
    const std::string file = m_dir.file("pose-" + compression + ".mcap");
    proc::Process& record = startFlowctl(
        {"record", file, peer + ":out", "-n", "1", "--compression", compression}, "record-" + compression);
    ASSERT_TRUE(waitForConnections(peer, "out", 1)) << record.err();
    ASSERT_EQ(flowctl({"inject", peer + ":in", pose}).code, 0);
    ASSERT_EQ(record.exitCode(), 0) << record.err();
    const Read read = readMcap(file);
    ASSERT_EQ(read.summary["schemas"].size(), 1u) << compression;
    EXPECT_EQ(read.summary["schemas"][0]["name"], "RTC.TimedPose2D");
    const json schema = json::parse(read.summary["schemas"][0]["data"].get<std::string>());
    EXPECT_EQ(schema["properties"]["data"]["required"], json::array({"x", "y", "heading"}));
    ASSERT_EQ(read.messages.size(), 1u) << compression;
    EXPECT_EQ(read.messages[0]["data"], json::parse(pose)) << compression;
    EXPECT_EQ(read.messages[0]["publishTime"], "7000000005");
  }
  proc::Process& echo = startFlowctl(
      {"echo", peer + ":out", "-n", "1", "--format", "json", "--subscription", "flush"}, "echo");
  ASSERT_TRUE(waitForConnections(peer, "out", 1)) << echo.err();
  const auto replay = flowctl({"replay", m_dir.file("pose-lz4.mcap"), peer + ":in"});
  ASSERT_EQ(replay.code, 0) << replay.err;
  ASSERT_EQ(echo.exitCode(), 0) << echo.err();
  EXPECT_EQ(json::parse(echo.out()), json::parse(pose));
}

// 100,000 samples pushed into the component as fast as it takes them, in
// batches: the recording holds every one, in order, over many chunks.
TEST_F(McapRecordingTest, HundredThousandSamplesAtFullRateLoseNone) {
  constexpr long kSamples = 100000;
  constexpr long kBatch = 1000;
  startComponent("Tavrin0.rtc");
  const std::string file = m_dir.file("full.mcap");
  // A burst faster than the recorder writes: only a flush connection holds
  // the writer back until the recorder has each sample (by default the
  // connection drops the oldest once the tool falls a queue behind).
  proc::Process& record = startFlowctl(
      {"record", file, "Tavrin0.rtc:out", "-n", std::to_string(kSamples), "--subscription", "flush"},
      "record");
  ASSERT_TRUE(waitForConnections("Tavrin0.rtc", "out", 1)) << record.err();
  RTC::PortService_var in = port("Tavrin0.rtc", "in");
  RTC::InPortAnyBatch_var batches = batchtest::openBatchInPort(in.in());
  ASSERT_FALSE(CORBA::is_nil(batches));
  for (long first = 0; first < kSamples; first += kBatch) {
    CORBA::Any any;
    any <<= batchtest::batchOf(first, kBatch);
    batches->put_batch(any);
  }
  ASSERT_EQ(record.exitCode(std::chrono::seconds(60)), 0) << record.err();
  EXPECT_NE(record.err().find("recorded 100000 samples"), std::string::npos) << record.err();

  const Read read = readMcap(file);
  EXPECT_EQ(read.summary["statistics"]["messageCount"], std::to_string(kSamples));
  EXPECT_GT(read.summary["chunks"].get<int>(), 1);
  ASSERT_EQ(read.messages.size(), static_cast<std::size_t>(kSamples));
  long outOfPlace = 0;
  for (long i = 0; i < kSamples; ++i) {
    const json& m = read.messages[static_cast<std::size_t>(i)];
    if (m["data"]["data"] != i || m["sequence"] != i || m["data"]["tm"]["sec"] != i) ++outOfPlace;
  }
  EXPECT_EQ(outOfPlace, 0);
}
