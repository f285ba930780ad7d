// The pieces of flowctl that need no remote side: addresses, the sample
// formats that echo prints and inject reads, the interval figures of hz,
// the text form of show, value rendering, the tool's own in-port and the
// interface types a port advertises.

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include <BasicDataType.hh>

#include "OrbFixture.h"
#include "tools/flowctl/Address.h"
#include "tools/flowctl/AnyText.h"
#include "tools/flowctl/ConnectCommand.h"
#include "tools/flowctl/IntervalStats.h"
#include "tools/flowctl/SampleCodec.h"
#include "tools/flowctl/SampleSink.h"
#include "tools/flowctl/TextTree.h"
#include "tools/flowctl/ToolError.h"

namespace {

using flowctl::Address;
using flowctl::SampleCodec;
using flowctl::ToolError;

RTC::TimedLong sample(CORBA::ULong sec, CORBA::ULong nsec, CORBA::Long data) {
  RTC::TimedLong s;
  s.tm.sec = sec;
  s.tm.nsec = nsec;
  s.data = data;
  return s;
}

TEST(FlowctlAddressTest, SplitsObjectAndPort) {
  struct Case {
    std::string text, object, port;
    bool reference;
  };
  const std::vector<Case> cases{
      {"Tavrin0.rtc", "Tavrin0.rtc", "", false},
      {"Tavrin0.rtc:in", "Tavrin0.rtc", "in", false},
      {"ctx/sub/Tavrin0.rtc:out", "ctx/sub/Tavrin0.rtc", "out", false},
      {"IOR:0102abcd", "IOR:0102abcd", "", true},
      {"IOR:0102abcd:out", "IOR:0102abcd", "out", true},
      {"corbaloc::127.0.0.1:2809/Key", "corbaloc::127.0.0.1:2809/Key", "", true},
      {"corbaloc::127.0.0.1:2809/Key:in", "corbaloc::127.0.0.1:2809/Key", "in", true},
      {"corbaloc::[::1]:2809/Key:in", "corbaloc::[::1]:2809/Key", "in", true},
      {"corbaname::h:1#ctx/T.rtc:out", "corbaname::h:1#ctx/T.rtc", "out", true},
  };
  for (const auto& c : cases) {
    const Address a = Address::parse(c.text);
    EXPECT_EQ(a.object(), c.object) << c.text;
    EXPECT_EQ(a.port(), c.port) << c.text;
    EXPECT_EQ(a.hasPort(), !c.port.empty()) << c.text;
    EXPECT_EQ(a.isReference(), c.reference) << c.text;
  }
}

TEST(FlowctlAddressTest, MalformedAddressesAreUsageErrorsNamingThem) {
  struct Case {
    std::string text, mention;
  };
  const std::vector<Case> cases{
      {"", "empty address"},       {":in", "no component"},
      {"Tavrin0.rtc:", "empty port"}, {"a//b", "empty component"},
      {"a:b:c", "more than one"},  {"IOR:", "malformed object reference"},
      {".rtc", "empty id"},
  };
  for (const auto& c : cases) {
    try {
      Address::parse(c.text);
      ADD_FAILURE() << "accepted '" << c.text << "'";
    } catch (const ToolError& e) {
      EXPECT_EQ(e.status(), ToolError::kUsage) << c.text;
      EXPECT_NE(std::string(e.what()).find(c.mention), std::string::npos)
          << c.text << ": " << e.what();
    }
  }
}

TEST(FlowctlAddressTest, LabelsCutLongReferencesShort) {
  const std::string ior = "IOR:" + std::string(400, 'a');
  const Address a = Address::parse(ior + ":in");
  EXPECT_LT(a.label().size(), 40u);
  EXPECT_EQ(a.label().substr(a.label().size() - 3), ":in");
  EXPECT_EQ(Address::parse("ctx/T.rtc:in").label(), "ctx/T.rtc:in");
}

TEST(FlowctlConnectTest, ReadsTheInterfaceTypesAPortAdvertises) {
  struct Case {
    std::string list;
    bool batch;
  };
  const std::vector<Case> cases{
      {"CORBA_Any, CORBA_Any_Batch", true}, {"CORBA_Any_Batch,CORBA_Any", true},
      {" CORBA_Any_Batch ", true},          {"CORBA_Any", false},
      {"CORBA_Any_Batched, CORBA_Any", false}, {"CORBA_Any CORBA_Any_Batch", false},
      {"", false},                          {",", false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(flowctl::ConnectCommand::advertises(c.list, "CORBA_Any_Batch"), c.batch)
        << "'" << c.list << "'";
  EXPECT_TRUE(flowctl::ConnectCommand::advertises("CORBA_Any, CORBA_Any_Batch", "CORBA_Any"));
}

TEST(FlowctlSampleCodecTest, ReadsEveryInputForm) {
  struct Case {
    std::string text;
    bool stamped;
    CORBA::ULong sec, nsec;
    CORBA::Long data;
  };
  const std::vector<Case> cases{
      {"42", false, 0, 0, 42},
      {"-7", false, 0, 0, -7},
      {"+7", false, 0, 0, 7},
      {"2147483647", false, 0, 0, 2147483647},
      {"-2147483648", false, 0, 0, -2147483647 - 1},
      {"  12  ", false, 0, 0, 12},
      {"5.000000007 42", true, 5, 7, 42},
      {"5.5 1", true, 5, 500000000, 1},
      {"5 1", true, 5, 0, 1},
      {"5\t-1", true, 5, 0, -1},
      {"5,7,42", true, 5, 7, 42},
      {" 5 , 7 , 42 ", true, 5, 7, 42},
      {"4294967295,999999999,0", true, 4294967295u, 999999999, 0},
      {"{\"sec\":5,\"nsec\":7,\"data\":42}", true, 5, 7, 42},
      {"{\"data\":-3}", false, 0, 0, -3},
  };
  for (const auto& c : cases) {
    const auto parsed = SampleCodec::parse(c.text);
    ASSERT_TRUE(parsed.has_value()) << c.text;
    EXPECT_EQ(parsed->stamped, c.stamped) << c.text;
    EXPECT_EQ(parsed->sample.data, c.data) << c.text;
    if (c.stamped) {
      EXPECT_EQ(parsed->sample.tm.sec, c.sec) << c.text;
      EXPECT_EQ(parsed->sample.tm.nsec, c.nsec) << c.text;
    }
  }
}

TEST(FlowctlSampleCodecTest, LinesWithoutASampleGiveNothing) {
  for (const std::string text : {"", "   ", "# a comment", "sec,nsec,data"})
    EXPECT_FALSE(SampleCodec::parse(text).has_value()) << "'" << text << "'";
}

TEST(FlowctlSampleCodecTest, MalformedValuesAreUsageErrorsNamingTheValue) {
  const std::vector<std::string> cases{
      "abc",          "1.5",          "99999999999",     "2147483648",   "-2147483649",
      "0x10",         "1 2 3 4",      "-1 5",            "4294967296 1", "5.1234567890 1",
      "5,1000000000,1", "5,,1",       "5,x,1",           "{\"sec\":1}",  "{\"data\":1.5}",
      "{\"data\":1,\"sec\":1}",       "{broken",         "{\"data\":4294967296}", "- 1"};
  for (const auto& text : cases) {
    try {
      SampleCodec::parse(text);
      ADD_FAILURE() << "accepted '" << text << "'";
    } catch (const ToolError& e) {
      EXPECT_EQ(e.status(), ToolError::kUsage) << text;
      EXPECT_EQ(std::string(e.what()).rfind("malformed value '", 0), 0u) << e.what();
    }
  }
}

TEST(FlowctlSampleCodecTest, WhatEchoPrintsInjectReadsBack) {
  const std::vector<RTC::TimedLong> samples{sample(0, 0, 0), sample(1, 7, -1),
                                            sample(4294967295u, 999999999, 2147483647),
                                            sample(1700000000, 1000, -2147483647 - 1)};
  for (auto format : {SampleCodec::Format::Text, SampleCodec::Format::Csv,
                      SampleCodec::Format::Json}) {
    for (const auto& s : samples) {
      const std::string line = SampleCodec::format(s, format);
      const auto back = SampleCodec::parse(line);
      ASSERT_TRUE(back.has_value()) << line;
      EXPECT_TRUE(back->stamped) << line;
      EXPECT_EQ(back->sample.tm.sec, s.tm.sec) << line;
      EXPECT_EQ(back->sample.tm.nsec, s.tm.nsec) << line;
      EXPECT_EQ(back->sample.data, s.data) << line;
    }
  }
  EXPECT_EQ(SampleCodec::format(sample(5, 7, 42), SampleCodec::Format::Text), "5.000000007 42");
  EXPECT_EQ(SampleCodec::format(sample(5, 7, 42), SampleCodec::Format::Csv), "5,7,42");
  EXPECT_EQ(SampleCodec::format(sample(5, 7, 42), SampleCodec::Format::Json),
            "{\"sec\":5,\"nsec\":7,\"data\":42}");
  EXPECT_EQ(SampleCodec::header(SampleCodec::Format::Csv), "sec,nsec,data");
  EXPECT_FALSE(SampleCodec::parse(SampleCodec::header(SampleCodec::Format::Csv)).has_value());
}

TEST(FlowctlIntervalStatsTest, FiguresAreThoseOfTheIntervalsInTheWindow) {
  using Clock = flowctl::IntervalStats::Clock;
  using std::chrono::milliseconds;
  flowctl::IntervalStats stats(3);
  const Clock::time_point t0{};
  EXPECT_FALSE(stats.summary().has_value());
  stats.arrival(t0);
  EXPECT_FALSE(stats.summary().has_value()) << "one arrival makes no interval";
  stats.arrival(t0 + milliseconds(10));
  stats.arrival(t0 + milliseconds(30));
  stats.arrival(t0 + milliseconds(60));  // intervals 10, 20, 30 ms
  auto s = stats.summary();
  ASSERT_TRUE(s.has_value());
  EXPECT_EQ(s->intervals, 3u);
  EXPECT_NEAR(s->meanSeconds, 0.020, 1e-12);
  EXPECT_NEAR(s->rateHz, 50.0, 1e-9);
  EXPECT_NEAR(s->minSeconds, 0.010, 1e-12);
  EXPECT_NEAR(s->maxSeconds, 0.030, 1e-12);
  EXPECT_NEAR(s->stdDevSeconds, std::sqrt(200.0 / 3.0) * 1e-3, 1e-12);

  stats.arrival(t0 + milliseconds(100));  // 40 ms pushes the 10 ms one out
  s = stats.summary();
  ASSERT_TRUE(s.has_value());
  EXPECT_EQ(s->intervals, 3u);
  EXPECT_NEAR(s->minSeconds, 0.020, 1e-12);
  EXPECT_NEAR(s->maxSeconds, 0.040, 1e-12);
  EXPECT_NEAR(s->rateHz, 1.0 / 0.030, 1e-9);
  EXPECT_EQ(stats.arrivals(), 5u);
}

TEST(FlowctlTextTreeTest, RendersTheJsonTreeAsIndentedLines) {
  nlohmann::ordered_json tree = {
      {"name", "in"},
      {"properties", {{"port.port_type", "DataInPort"}, {"count", 3}}},
      {"empty", nlohmann::ordered_json::object()},
      {"connections",
       {{{"id", "c1"}, {"ports", {"A.out", "B.in"}}, {"properties", {{"k", "a\nb"}}}}}},
      {"none", nlohmann::ordered_json::array()},
  };
  EXPECT_EQ(flowctl::TextTree::render(tree),
            "name: in\n"
            "properties:\n"
            "  port.port_type: DataInPort\n"
            "  count: 3\n"
            "empty: {}\n"
            "connections:\n"
            "  - id: c1\n"
            "    ports: A.out, B.in\n"
            "    properties:\n"
            "      k: a\\nb\n"
            "none: []\n");
}

TEST(FlowctlAnyTextTest, ValuesPrintAsThemselvesAndReferencesAsIors) {
  flowctl::AnyText text(orbtest::orb());
  CORBA::Any s;
  s <<= "CORBA_Any";
  EXPECT_EQ(text.text(s), "CORBA_Any");
  EXPECT_EQ(text.json(s), "CORBA_Any");
  CORBA::Any l;
  l <<= static_cast<CORBA::Long>(-5);
  EXPECT_EQ(text.text(l), "-5");
  EXPECT_EQ(text.json(l), -5);
  CORBA::Any b;
  b <<= CORBA::Any::from_boolean(true);
  EXPECT_EQ(text.text(b), "true");
  CORBA::Any t;
  t <<= sample(5, 7, 42);
  EXPECT_EQ(text.text(t), "5.000000007 42");
  EXPECT_EQ(text.json(t)["data"], 42);

  PortableServer::Servant_var<flowctl::SampleSink> sink(new flowctl::SampleSink());
  PortableServer::ObjectId_var id = orbtest::rootPoa()->activate_object(sink.in());
  CORBA::Object_var ref = orbtest::rootPoa()->id_to_reference(id.in());
  CORBA::Any r;
  r <<= ref.in();
  const std::string ior = text.text(r);
  ASSERT_EQ(ior.rfind("IOR:", 0), 0u) << ior;
  CORBA::Object_var back = orbtest::orb()->string_to_object(ior.c_str());
  EXPECT_TRUE(back->_is_equivalent(ref.in()));
  orbtest::rootPoa()->deactivate_object(id.in());

  SDOPackage::NVList list;
  list.length(3);
  list[0].name = CORBA::string_dup("a");
  list[0].value <<= "first";
  list[1].name = CORBA::string_dup("b");
  list[1].value <<= static_cast<CORBA::Long>(2);
  list[2].name = CORBA::string_dup("a");
  list[2].value <<= "second";
  EXPECT_EQ(text.json(list).dump(), "{\"a\":\"first\",\"b\":2}");
  const auto entries = text.entries(list);
  ASSERT_EQ(entries.size(), 3u);
  EXPECT_EQ(entries[2].second, "second");
}

TEST(FlowctlSampleSinkTest, QueuesSamplesInOrderAndCountsWhatItCannotKeep) {
  PortableServer::Servant_var<flowctl::SampleSink> sink(new flowctl::SampleSink(2));
  for (CORBA::Long v : {1, 2, 3}) {
    CORBA::Any a;
    a <<= sample(1, 0, v);
    sink->put(a);
  }
  CORBA::Any foreign;
  foreign <<= "not a sample";
  sink->put(foreign);
  auto got = sink->take(std::chrono::milliseconds(0));
  ASSERT_EQ(got.size(), 2u);
  const RTC::TimedLong* first = nullptr;
  const RTC::TimedLong* second = nullptr;
  ASSERT_TRUE(got[0].sample >>= first);
  ASSERT_TRUE(got[1].sample >>= second);
  EXPECT_EQ(first->data, 1);
  EXPECT_EQ(second->data, 2);
  EXPECT_LE(got[0].at, got[1].at);
  EXPECT_EQ(sink->overflowed(), 1u);
  EXPECT_EQ(sink->foreign(), 1u);
  EXPECT_EQ(sink->foreignType(), "string");
  EXPECT_TRUE(sink->take(std::chrono::milliseconds(0)).empty());

  sink->close();
  CORBA::Any late;
  late <<= sample(1, 0, 4);
  sink->put(late);
  EXPECT_TRUE(sink->take(std::chrono::milliseconds(0)).empty());
  EXPECT_EQ(sink->overflowed(), 1u) << "what comes after close() is not lost, only unwanted";
}

}  // namespace
