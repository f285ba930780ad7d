// The pieces of flowctl that need no remote side: addresses, the sample
// formats that echo prints and inject reads, the interval figures of hz,
// the text form of show, value rendering, the tool's own in-port, the
// interface types a port advertises, samples of any type read and built
// from their TypeCode, the connection properties a user may give, and the
// hints for what was probably meant.

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include <BasicDataType.hh>
#include <nlohmann/json.hpp>

#include "OrbFixture.h"
#include "middleware/connection/ConnectionSettings.h"
#include "middleware/base/NVUtil.h"
#include "tools/flowctl/client/Address.h"
#include "tools/flowctl/values/AnyText.h"
#include "tools/flowctl/commands/BwCommand.h"
#include "tools/flowctl/client/ClosestMatch.h"
#include "tools/flowctl/commands/ConnectCommand.h"
#include "tools/flowctl/commands/DelayCommand.h"
#include "tools/flowctl/values/DynamicCodec.h"
#include "tools/flowctl/client/IntervalStats.h"
#include "tools/flowctl/client/PropertyKeys.h"
#include "tools/flowctl/recording/RecordFormat.h"
#include "tools/flowctl/values/SampleCodec.h"
#include "tools/flowctl/values/SampleParser.h"
#include "tools/flowctl/client/SampleSink.h"
#include "tools/flowctl/values/SampleText.h"
#include "tools/flowctl/values/TextTree.h"
#include "tools/flowctl/ToolError.h"

namespace {

using flowctl::Address;
using flowctl::SampleCodec;
using flowctl::ToolError;

// The time goes in exactly as given, with no carry from nsec to sec, so tests can pass boundary
// stamps such as 4294967295.999999999.
RTC::TimedLong sample(CORBA::ULong sec, CORBA::ULong nsec, CORBA::Long data) {
  RTC::TimedLong s;
  s.tm.sec = sec;
  s.tm.nsec = nsec;
  s.data = data;
  return s;
}

// The port follows the last colon only where that colon does not belong to the object itself. A
// plain name has no colons of its own, while a stringified reference is full of them.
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
    // An empty expected port stands for "no port given", so hasPort() needs no column of its own
    // in the table.
    EXPECT_EQ(a.hasPort(), !c.port.empty()) << c.text;
    EXPECT_EQ(a.isReference(), c.reference) << c.text;
  }
}

// Each bad address must fail with the usage status and with a text that says which part is wrong,
// so the table pairs every input with a fragment of its message.
TEST(FlowctlAddressTest, MalformedAddressesAreUsageErrorsNamingThem) {
  struct Case {
    std::string text, mention;
  };
  // "Tavrin0.rtc:" is not the same as "Tavrin0.rtc": a colon promises a port, so nothing after it
  // is an error. "a:b:c" is refused because a plain name allows one separator only, unlike the
  // references in the test above.
  const std::vector<Case> cases{
      {"", "empty address"},       {":in", "no component"},
      {"Tavrin0.rtc:", "empty port"}, {"a//b", "empty component"},
      {"a:b:c", "more than one"},  {"IOR:", "malformed object reference"},
      {".rtc", "empty id"},
  };
  for (const auto& c : cases) {
    try {
      Address::parse(c.text);
      // Reached only if parse() returns normally. An exception other than ToolError is not caught
      // below and fails the test through gtest itself.
      ADD_FAILURE() << "accepted '" << c.text << "'";
    } catch (const ToolError& e) {
      EXPECT_EQ(e.status(), ToolError::kUsage) << c.text;
      EXPECT_NE(std::string(e.what()).find(c.mention), std::string::npos)
          << c.text << ": " << e.what();
    }
  }
}

TEST(FlowctlAddressTest, LabelsCutLongReferencesShort) {
  // The reference is 404 characters long, far over the 40 that a label must stay under, so the
  // label has to be cut to pass.
  const std::string ior = "IOR:" + std::string(400, 'a');
  const Address a = Address::parse(ior + ":in");
  EXPECT_LT(a.label().size(), 40u);
  // The cut must come out of the reference and leave the port suffix whole, because the port is
  // what tells two labels of one component apart.
  EXPECT_EQ(a.label().substr(a.label().size() - 3), ":in");
  EXPECT_EQ(Address::parse("ctx/T.rtc:in").label(), "ctx/T.rtc:in");
}

// An interface type counts as advertised only when it equals a whole entry of the comma-separated
// list, with blanks around the entry ignored.
TEST(FlowctlConnectTest, ReadsTheInterfaceTypesAPortAdvertises) {
  struct Case {
    std::string list;
    bool batch;
  };
  // A substring search would get two of these rows wrong: "CORBA_Any_Batched" contains the name
  // looked for, and "CORBA_Any CORBA_Any_Batch" has no comma and so is one entry that matches
  // nothing.
  const std::vector<Case> cases{
      {"CORBA_Any, CORBA_Any_Batch", true}, {"CORBA_Any_Batch,CORBA_Any", true},
      {" CORBA_Any_Batch ", true},          {"CORBA_Any", false},
      {"CORBA_Any_Batched, CORBA_Any", false}, {"CORBA_Any CORBA_Any_Batch", false},
      {"", false},                          {",", false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(flowctl::ConnectCommand::advertises(c.list, "CORBA_Any_Batch"), c.batch)
        << "'" << c.list << "'";
  // The opposite trap: the shorter name must be found although a longer entry begins with the same
  // letters.
  EXPECT_TRUE(flowctl::ConnectCommand::advertises("CORBA_Any, CORBA_Any_Batch", "CORBA_Any"));
}

// A port as connect finds it: its label and the entries of its profile
// that the choice of interface type reads.
flowctl::PortHandle portWith(const std::string& label, const std::string& types,
                             const std::string& host) {
  flowctl::PortHandle handle;
  handle.label = label;
  handle.profile = new RTC::PortProfile;
  NVUtil::appendString(handle.profile->properties, "dataport.interface_type", types.c_str());
  // An empty host leaves the property out altogether, which is how the table below describes a
  // port that does not say where it runs.
  if (!host.empty()) NVUtil::appendString(handle.profile->properties, "dataport.shm.host", host.c_str());
  return handle;
}

// The choice steps down. SHM needs both ports to serve it, equal host entries and shared memory
// that opens; failing that, CORBA_Any_Batch needs both ports to serve it. Both are taken here for
// a flush subscription, and CORBA_Any is what remains. The note gives the reason for the choice,
// so its exact wording is checked too.
TEST(FlowctlConnectTest, ChoosesSharedMemoryOnOneHostThenBatchesThenOneSampleACall) {
  const std::string all = "CORBA_Any, CORBA_Any_Batch, SHM";
  struct Case {
    const char* what;
    std::string outTypes, outHost, inTypes, inHost, subscription;
    // Handed to defaultInterfaceType() as its last argument, so the outcome of opening shared
    // memory is set by the table and the test does not depend on the machine it runs on.
    bool shmOpens;
    std::string chosen, note;
  };
  // The host entry covers machine and user together: "boot-1:1000" and "boot-1:1001" differ in the
  // user and rule out SHM just as another machine does. Two ports that name no host are not taken
  // to share one, though their missing entries look alike. With subscription "new" neither SHM nor
  // the batch type is chosen, even on one host.
  const std::vector<Case> cases{
      {"one host, one user", all, "boot-1:1000", all, "boot-1:1000", "flush", true, "SHM",
       "interface type SHM (both ports serve it, on one host as one user)"},
      {"another host", all, "boot-1:1000", all, "boot-2:1000", "flush", true, "CORBA_Any_Batch",
       "interface type CORBA_Any_Batch (both ports serve it; the ports do not run on one host as one user)"},
      {"another user", all, "boot-1:1000", all, "boot-1:1001", "flush", true, "CORBA_Any_Batch",
       "interface type CORBA_Any_Batch (both ports serve it; the ports do not run on one host as one user)"},
      {"no host named", all, "", all, "", "flush", true, "CORBA_Any_Batch",
       "interface type CORBA_Any_Batch (both ports serve it; the ports do not run on one host as one user)"},
      {"SHM refused", all, "boot-1:1000", all, "boot-1:1000", "flush", false, "CORBA_Any_Batch",
       "interface type CORBA_Any_Batch (both ports serve it; SHM refused)"},
      {"an older peer", all, "boot-1:1000", "CORBA_Any, CORBA_Any_Batch", "", "flush", true,
       "CORBA_Any_Batch", "interface type CORBA_Any_Batch (both ports serve it)"},
      {"not Flush", all, "boot-1:1000", all, "boot-1:1000", "new", true, "CORBA_Any",
       "interface type CORBA_Any (CORBA_Any_Batch carries Flush subscriptions only)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const flowctl::PortHandle out = portWith("A.rtc:out", c.outTypes, c.outHost);
    const flowctl::PortHandle in = portWith("B.rtc:in", c.inTypes, c.inHost);
    // Filled in by the call below, so it may be compared only after defaultInterfaceType() has
    // returned.
    std::string note;
    EXPECT_EQ(flowctl::ConnectCommand::defaultInterfaceType(out, in, "push", c.subscription, note,
                                                            c.shmOpens),
              c.chosen);
    EXPECT_EQ(note, c.note);
  }
}

// One parser takes plain numbers, "time value" text, CSV and two JSON shapes. The result also says
// whether the line carried a time stamp, because a sample without one still has to be given its
// time later.
TEST(FlowctlSampleCodecTest, ReadsEveryInputForm) {
  struct Case {
    std::string text;
    bool stamped;
    CORBA::ULong sec, nsec;
    CORBA::Long data;
  };
  // The digits after the point are a decimal fraction, not a count of nanoseconds: "5.5" gives
  // 500000000 ns, while "5.000000007" gives 7. The smallest long is written as -2147483647 - 1
  // because 2147483648 does not fit an int and the minus sign is applied only afterwards.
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
      {"{\"tm\":{\"sec\":5,\"nsec\":7},\"data\":42}", true, 5, 7, 42},
      {"{\"data\":-3}", false, 0, 0, -3},
  };
  for (const auto& c : cases) {
    const auto parsed = SampleCodec::parse(c.text);
    // ASSERT rather than EXPECT, since the lines below dereference the optional.
    ASSERT_TRUE(parsed.has_value()) << c.text;
    EXPECT_EQ(parsed->stamped, c.stamped) << c.text;
    EXPECT_EQ(parsed->sample.data, c.data) << c.text;
    // Without a stamp the time fields of the sample carry no meaning, so the zeros in those rows
    // are fillers and are not compared.
    if (c.stamped) {
      EXPECT_EQ(parsed->sample.tm.sec, c.sec) << c.text;
      EXPECT_EQ(parsed->sample.tm.nsec, c.nsec) << c.text;
    }
  }
}

// Blank lines, comments and the CSV header are skipped without an error. An empty result means "no
// sample on this line", whereas a malformed line throws, and callers rely on the difference.
TEST(FlowctlSampleCodecTest, LinesWithoutASampleGiveNothing) {
  for (const std::string text : {"", "   ", "# a comment", "sec,nsec,data"})
    EXPECT_FALSE(SampleCodec::parse(text).has_value()) << "'" << text << "'";
}

TEST(FlowctlSampleCodecTest, MalformedValuesAreUsageErrorsNamingTheValue) {
  // Several rows lie just past a limit: 2147483648 and -2147483649 for the data, 4294967296 for
  // the seconds, 1000000000 for the nanoseconds and ten digits for the fraction. The JSON rows
  // refuse half a time stamp, a time that is not an object, and a time given both nested and flat,
  // where it would be unclear which one holds.
  const std::vector<std::string> cases{
      "abc",          "1.5",          "99999999999",     "2147483648",   "-2147483649",
      "0x10",         "1 2 3 4",      "-1 5",            "4294967296 1", "5.1234567890 1",
      "5,1000000000,1", "5,,1",       "5,x,1",           "{\"sec\":1}",  "{\"data\":1.5}",
      "{\"data\":1,\"sec\":1}",       "{broken",         "{\"data\":4294967296}", "- 1",
      "{\"tm\":{\"sec\":1},\"data\":1}", "{\"tm\":5,\"data\":1}",
      "{\"tm\":{\"sec\":1,\"nsec\":2},\"sec\":1,\"nsec\":2,\"data\":1}"};
  for (const auto& text : cases) {
    try {
      SampleCodec::parse(text);
      ADD_FAILURE() << "accepted '" << text << "'";
    } catch (const ToolError& e) {
      EXPECT_EQ(e.status(), ToolError::kUsage) << text;
      // rfind with position 0 can match only at the start, so this is a prefix test: the message
      // has to open with these words.
      EXPECT_EQ(std::string(e.what()).rfind("malformed value '", 0), 0u) << e.what();
    }
  }
}

// Each sample is printed and parsed again in all three formats, with the extreme values of every
// field among them. A change to format() or to parse() alone therefore shows up here.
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
      // This holds for the sample at time 0.0 as well: a printed zero is a given time and must not
      // be mistaken for a missing one.
      EXPECT_TRUE(back->stamped) << line;
      EXPECT_EQ(back->sample.tm.sec, s.tm.sec) << line;
      EXPECT_EQ(back->sample.tm.nsec, s.tm.nsec) << line;
      EXPECT_EQ(back->sample.data, s.data) << line;
    }
  }
  EXPECT_EQ(SampleCodec::format(sample(5, 7, 42), SampleCodec::Format::Text), "5.000000007 42");
  EXPECT_EQ(SampleCodec::format(sample(5, 7, 42), SampleCodec::Format::Csv), "5,7,42");
  // The nested form every type prints in.
  EXPECT_EQ(SampleCodec::format(sample(5, 7, 42), SampleCodec::Format::Json),
            "{\"tm\":{\"sec\":5,\"nsec\":7},\"data\":42}");
  EXPECT_EQ(SampleCodec::header(SampleCodec::Format::Csv), "sec,nsec,data");
  // The header line parses to nothing, so CSV output can be read back from its first line on
  // without removing the header.
  EXPECT_FALSE(SampleCodec::parse(SampleCodec::header(SampleCodec::Format::Csv)).has_value());
}

TEST(FlowctlIntervalStatsTest, FiguresAreThoseOfTheIntervalsInTheWindow) {
  using Clock = flowctl::IntervalStats::Clock;
  using std::chrono::milliseconds;
  // The window counts intervals, not arrivals: three intervals take four arrivals to fill.
  flowctl::IntervalStats stats(3);
  // The times are made up from a fixed origin and not read from the clock, so the figures come out
  // the same on every run.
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
  // (10 + 20 + 30) / 3 is 20 ms, and the rate is the inverse of that mean: 1 / 0.020 s = 50 Hz.
  EXPECT_NEAR(s->meanSeconds, 0.020, 1e-12);
  EXPECT_NEAR(s->rateHz, 50.0, 1e-9);
  EXPECT_NEAR(s->minSeconds, 0.010, 1e-12);
  EXPECT_NEAR(s->maxSeconds, 0.030, 1e-12);
  // The deviations from the mean are -10, 0 and 10 ms, their squares add up to 200, and the
  // divisor is the number of intervals, 3, not 2. That gives about 8.165 ms.
  EXPECT_NEAR(s->stdDevSeconds, std::sqrt(200.0 / 3.0) * 1e-3, 1e-12);

  stats.arrival(t0 + milliseconds(100));  // 40 ms pushes the 10 ms one out
  s = stats.summary();
  ASSERT_TRUE(s.has_value());
  EXPECT_EQ(s->intervals, 3u);
  EXPECT_NEAR(s->minSeconds, 0.020, 1e-12);
  EXPECT_NEAR(s->maxSeconds, 0.040, 1e-12);
  // The window now holds 20, 30 and 40 ms, so the mean is 30 ms and the rate about 33.3 Hz.
  EXPECT_NEAR(s->rateHz, 1.0 / 0.030, 1e-9);
  // The arrival count covers the whole run and does not shrink with the window.
  EXPECT_EQ(stats.arrivals(), 5u);
}

TEST(FlowctlTextTreeTest, RendersTheJsonTreeAsIndentedLines) {
  // ordered_json keeps the keys in the order they are written; the plain json type sorts them, and
  // the lines expected below would come out in another order. A braced list whose elements are all
  // pairs starting with a string becomes an object, any other becomes an array.
  nlohmann::ordered_json tree = {
      {"name", "in"},
      {"properties", {{"port.port_type", "DataInPort"}, {"count", 3}}},
      {"empty", nlohmann::ordered_json::object()},
      {"connections",
       {{{"id", "c1"}, {"ports", {"A.out", "B.in"}}, {"properties", {{"k", "a\nb"}}}}}},
      {"none", nlohmann::ordered_json::array()},
  };
  // A list of plain values goes on one line, a list of objects gets a dash per entry with its
  // further keys aligned under the first. The line break inside "a\nb" is printed as an escape, so
  // one value never takes up two lines. Empty objects and arrays stay visible as {} and [].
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

// text() gives what a person reads and json() the same value with its JSON type kept, so a long is
// "-5" in one and the number -5 in the other.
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
  // The from_boolean wrapper is needed because the C++ mapping allows Boolean to share its C++
  // type with other IDL types, so plain insertion could not tell them apart.
  b <<= CORBA::Any::from_boolean(true);
  EXPECT_EQ(text.text(b), "true");
  CORBA::Any t;
  t <<= sample(5, 7, 42);
  // A TimedLong inside an Any prints in the same text form that SampleCodec gives it.
  EXPECT_EQ(text.text(t), "5.000000007 42");
  EXPECT_EQ(text.json(t)["data"], 42);

  // The Servant_var holds the reference that comes with new and drops it at the end of the test.
  // The POA has its own reference from activation until deactivate_object().
  PortableServer::Servant_var<flowctl::SampleSink> sink(new flowctl::SampleSink());
  PortableServer::ObjectId_var id = orbtest::rootPoa()->activate_object(sink.in());
  CORBA::Object_var ref = orbtest::rootPoa()->id_to_reference(id.in());
  CORBA::Any r;
  r <<= ref.in();
  const std::string ior = text.text(r);
  ASSERT_EQ(ior.rfind("IOR:", 0), 0u) << ior;
  CORBA::Object_var back = orbtest::orb()->string_to_object(ior.c_str());
  // The printed IOR is turned back into a reference and compared with the original, which shows
  // that the text is usable and not merely that it begins with "IOR:".
  EXPECT_TRUE(back->_is_equivalent(ref.in()));
  // The root POA is shared with other tests, so the object is taken out again instead of staying
  // active after this test.
  orbtest::rootPoa()->deactivate_object(id.in());

  SDOPackage::NVList list;
  // The name "a" appears twice on purpose. A JSON object can hold a key only once and here keeps
  // the first value, while entries() returns all three pairs in their order.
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
  // Room for two samples. The third one put is dropped and counted, and those already queued stay,
  // so take() yields 1 and 2 and not 2 and 3.
  PortableServer::Servant_var<flowctl::SampleSink> sink(new flowctl::SampleSink(2));
  for (CORBA::Long v : {1, 2, 3}) {
    CORBA::Any a;
    a <<= sample(1, 0, v);
    sink->put(a);
  }
  CORBA::Any foreign;
  // A value of another type is counted as foreign and not as overflow, even though the queue is
  // already full at this point.
  foreign <<= "not a sample";
  sink->put(foreign);
  // With a zero timeout take() hands over what is queued without waiting. It also empties the
  // queue, which the second call further down confirms.
  auto got = sink->take(std::chrono::milliseconds(0));
  ASSERT_EQ(got.size(), 2u);
  const RTC::TimedLong* first = nullptr;
  const RTC::TimedLong* second = nullptr;
  // Extraction to a pointer leaves the value inside the Any, so first and second are valid only as
  // long as got lives.
  ASSERT_TRUE(got[0].sample >>= first);
  ASSERT_TRUE(got[1].sample >>= second);
  EXPECT_EQ(first->data, 1);
  EXPECT_EQ(second->data, 2);
  EXPECT_LE(got[0].at, got[1].at);
  EXPECT_EQ(sink->overflowed(), 1u);
  EXPECT_EQ(sink->foreign(), 1u);
  EXPECT_EQ(sink->foreignType(), "string");
  EXPECT_TRUE(sink->take(std::chrono::milliseconds(0)).empty());

  // After close() a put() neither queues the sample nor adds to the overflow count, which
  // therefore stays at 1.
  sink->close();
  CORBA::Any late;
  late <<= sample(1, 0, 4);
  sink->put(late);
  EXPECT_TRUE(sink->take(std::chrono::milliseconds(0)).empty());
  EXPECT_EQ(sink->overflowed(), 1u) << "what comes after close() is not lost, only unwanted";
}

// Samples of every type the project's IDL has, read and built from their
// TypeCode alone.
namespace typed {

using Json = nlohmann::json;
using flowctl::DynamicCodec;
using flowctl::SampleParser;
using flowctl::SampleText;

RTC::Time at(CORBA::ULong sec, CORBA::ULong nsec) {
  RTC::Time t;
  t.sec = sec;
  t.nsec = nsec;
  return t;
}

// One value in three independent forms: the Any made by the generated code, its JSON text, and a
// check that reads the generated type back. Comparing them pairwise shows whether DynamicCodec
// agrees with the generated code or only with itself.
struct Typed {
  std::string name;
  // Borrowed from the generated _tc_ constants, which outlive the tests, so nothing here releases
  // it.
  CORBA::TypeCode_ptr type;
  CORBA::Any value;  // built by the generated C++ code
  std::string json;  // how it reads in JSON
  // True when `any` holds exactly `value`, through the generated extraction.
  std::function<bool(const CORBA::Any&)> same;
};

// Each block below adds one type. The names are looked up again as map keys in the echo test, and
// the values and JSON texts are repeated in its table, so a change here has to be made there as
// well.
std::vector<Typed> everyType() {
  std::vector<Typed> out;
  {
    RTC::TimedLong v;
    v.tm = at(5, 7);
    v.data = -42;
    Typed t{"TimedLong", RTC::_tc_TimedLong, {}, R"({"tm":{"sec":5,"nsec":7},"data":-42})", {}};
    t.value <<= v;
    // v is captured by copy because it ends with its block while the function lives on in the
    // vector. The extraction comes first: it is false for another type, and && then keeps the null
    // pointer from being used.
    t.same = [v](const CORBA::Any& a) {
      const RTC::TimedLong* p = nullptr;
      return (a >>= p) && p->tm.sec == v.tm.sec && p->tm.nsec == v.tm.nsec && p->data == v.data;
    };
    out.push_back(t);
  }
  {
    RTC::TimedDouble v;
    v.tm = at(5, 7);
    v.data = 1.5;
    Typed t{"TimedDouble", RTC::_tc_TimedDouble, {}, R"({"tm":{"sec":5,"nsec":7},"data":1.5})", {}};
    t.value <<= v;
    t.same = [v](const CORBA::Any& a) {
      const RTC::TimedDouble* p = nullptr;
      return (a >>= p) && p->tm.sec == v.tm.sec && p->tm.nsec == v.tm.nsec && p->data == v.data;
    };
    out.push_back(t);
  }
  {
    RTC::TimedString v;
    v.tm = at(5, 7);
    // string_dup makes a copy that the string member owns and frees. The comma and the quotes in
    // the text force quoting when the echo test prints this value as CSV.
    v.data = CORBA::string_dup("a, \"b\"");
    Typed t{"TimedString", RTC::_tc_TimedString, {},
            R"({"tm":{"sec":5,"nsec":7},"data":"a, \"b\""})", {}};
    t.value <<= v;
    t.same = [](const CORBA::Any& a) {
      const RTC::TimedString* p = nullptr;
      return (a >>= p) && p->tm.sec == 5 && std::string(p->data.in()) == "a, \"b\"";
    };
    out.push_back(t);
  }
  {
    RTC::TimedDoubleSeq v;
    v.tm = at(5, 7);
    // The length has to be set before any element is assigned, since a CORBA sequence does not
    // grow on indexing.
    v.data.length(3);
    v.data[0] = 1.5;
    v.data[1] = -2;
    v.data[2] = 1e300;
    Typed t{"TimedDoubleSeq", RTC::_tc_TimedDoubleSeq, {},
            R"({"tm":{"sec":5,"nsec":7},"data":[1.5,-2.0,1e300]})", {}};
    t.value <<= v;
    t.same = [v](const CORBA::Any& a) {
      const RTC::TimedDoubleSeq* p = nullptr;
      // The lengths are compared before the loop, so that the loop never indexes past the end of a
      // shorter sequence.
      if (!(a >>= p) || p->data.length() != v.data.length()) return false;
      for (CORBA::ULong i = 0; i < v.data.length(); ++i)
        if (p->data[i] != v.data[i]) return false;
      return true;
    };
    out.push_back(t);
  }
  {
    RTC::TimedPose2D v;
    v.tm = at(5, 7);
    v.data.x = 1;
    v.data.y = 2;
    v.data.heading = 0.5;
    Typed t{"TimedPose2D", RTC::_tc_TimedPose2D, {},
            R"({"tm":{"sec":5,"nsec":7},"data":{"x":1.0,"y":2.0,"heading":0.5}})", {}};
    t.value <<= v;
    t.same = [v](const CORBA::Any& a) {
      const RTC::TimedPose2D* p = nullptr;
      return (a >>= p) && p->data.x == v.data.x && p->data.y == v.data.y &&
             p->data.heading == v.data.heading && p->tm.nsec == v.tm.nsec;
    };
    out.push_back(t);
  }
  {
    // A bare sequence of stamped samples: there is no time at the top, so its JSON is an array and
    // not an object with "tm" and "data".
    RTC::TimedPose2DBatch v;
    v.length(2);
    v[0].tm = at(1, 2);
    v[0].data = RTC::Pose2D{3, 0, 0};
    v[1].tm = at(4, 5);
    v[1].data = RTC::Pose2D{0, 0, -1};
    Typed t{"TimedPose2DBatch", RTC::_tc_TimedPose2DBatch, {},
            R"([{"tm":{"sec":1,"nsec":2},"data":{"x":3.0,"y":0.0,"heading":0.0}},)"
            R"({"tm":{"sec":4,"nsec":5},"data":{"x":0.0,"y":0.0,"heading":-1.0}}])", {}};
    t.value <<= v;
    t.same = [](const CORBA::Any& a) {
      const RTC::TimedPose2DBatch* p = nullptr;
      return (a >>= p) && p->length() == 2 && (*p)[0].data.x == 3 && (*p)[1].tm.sec == 4 &&
             (*p)[1].data.heading == -1;
    };
    out.push_back(t);
  }
  {
    // Despite the similar name this is not built like TimedDoubleSeq. That one is a struct with
    // one stamp and many doubles, while this one is a sequence of TimedLong, each with its own
    // stamp.
    RTC::TimedLongSeq v;
    v.length(1);
    v[0].tm = at(9, 8);
    v[0].data = 7;
    Typed t{"TimedLongSeq", RTC::_tc_TimedLongSeq, {}, R"([{"tm":{"sec":9,"nsec":8},"data":7}])",
            {}};
    t.value <<= v;
    t.same = [](const CORBA::Any& a) {
      const RTC::TimedLongSeq* p = nullptr;
      return (a >>= p) && p->length() == 1 && (*p)[0].data == 7 && (*p)[0].tm.nsec == 8;
    };
    out.push_back(t);
  }
  return out;
}

TEST(FlowctlDynamicCodecTest, EveryTypeReadsAndBuildsThroughItsTypeCode) {
  const DynamicCodec codec(orbtest::orb());
  for (const auto& t : everyType()) {
    const Json expected = Json::parse(t.json);
    // Both sides go through the plain json type, so the comparison does not depend on the order of
    // the keys. Key order is checked by the echo test, which compares text.
    EXPECT_EQ(Json::parse(codec.toJson(t.value).dump()), expected) << t.name;
    // The time 99.000000099 is an obvious marker: the JSON carries its own stamps, so if this one
    // shows up anywhere the codec has overwritten a given time.
    const CORBA::Any built = codec.fromJson(expected, t.type, at(99, 99));
    // The generated extraction accepts the Any only if its TypeCode fits, which a second pass
    // through toJson() alone would not prove.
    EXPECT_TRUE(t.same(built)) << t.name << ": built " << codec.toJson(built).dump();
    EXPECT_EQ(Json::parse(codec.toJson(built).dump()), expected) << t.name;
  }
}

// The third argument of fromJson() stands for the present, here 11.000000012, and is used only
// where the sample has no time at all. Other missing fields become zero, an empty string or an
// empty sequence.
TEST(FlowctlDynamicCodecTest, FieldsLeftOutAreZeroAndTheTimeStampIsNow) {
  const DynamicCodec codec(orbtest::orb());
  struct Case {
    CORBA::TypeCode_ptr type;
    std::string given, expected;
  };
  const std::vector<Case> cases{
      {RTC::_tc_TimedLong, "{}", R"({"tm":{"sec":11,"nsec":12},"data":0})"},
      {RTC::_tc_TimedDouble, R"({"data":2.5})", R"({"tm":{"sec":11,"nsec":12},"data":2.5})"},
      {RTC::_tc_TimedString, "{}", R"({"tm":{"sec":11,"nsec":12},"data":""})"},
      {RTC::_tc_TimedDoubleSeq, "{}", R"({"tm":{"sec":11,"nsec":12},"data":[]})"},
      {RTC::_tc_TimedPose2D, R"({"data":{"y":3}})",
       R"({"tm":{"sec":11,"nsec":12},"data":{"x":0,"y":3,"heading":0}})"},
      // A time given in part is the time given: the rest of it is zero.
      {RTC::_tc_TimedPose2D, R"({"tm":{"sec":4}})",
       R"({"tm":{"sec":4,"nsec":0},"data":{"x":0,"y":0,"heading":0}})"},
      {RTC::_tc_Pose2D, "{}", R"({"x":0,"y":0,"heading":0})"},
      // Only the sample's own stamp is the time of sending.
      {RTC::_tc_TimedDoubleBatch, "[{}]", R"([{"tm":{"sec":0,"nsec":0},"data":0}])"},
  };
  for (const auto& c : cases) {
    const CORBA::Any built = codec.fromJson(Json::parse(c.given), c.type, at(11, 12));
    // JSON numbers compare by value, so the 3 in the table equals the 3.0 that the codec produces
    // for a double.
    EXPECT_EQ(Json::parse(codec.toJson(built).dump()), Json::parse(c.expected)) << c.given;
  }
}

// Errors give the path to the value that does not fit, such as 'data.z' for a member or 'data[1]'
// for an element counted from zero, together with the type that was expected there.
TEST(FlowctlDynamicCodecTest, ValuesThatDoNotFitNameTheFieldAndTheType) {
  const DynamicCodec codec(orbtest::orb());
  struct Case {
    CORBA::TypeCode_ptr type;
    std::string value;
    std::vector<std::string> mentions;
  };
  // A bare 5 for TimedPose2D is read as the data alone, so the message blames 'data'. Pose2D has
  // no such field, and its message speaks of "the sample" instead. 2147483648 is one more than a
  // long can hold and is reported as a matter of range, not of type.
  const std::vector<Case> cases{
      {RTC::_tc_TimedDouble, R"({"data":"x"})", {"field 'data'", "expected double", "string"}},
      {RTC::_tc_TimedDouble, R"({"dat":1})", {"field 'dat'", "no such field in TimedDouble"}},
      {RTC::_tc_TimedPose2D, R"({"data":{"z":1}})", {"field 'data.z'", "Pose2D", "x, y, heading"}},
      {RTC::_tc_TimedPose2D, R"({"data":[1,2]})", {"field 'data'", "expected Pose2D"}},
      {RTC::_tc_TimedPose2D, R"(5)", {"field 'data'", "expected Pose2D (a JSON object)"}},
      {RTC::_tc_Pose2D, R"([1,2])", {"the sample", "expected Pose2D"}},
      {RTC::_tc_TimedDoubleSeq, R"({"data":{"a":1}})", {"field 'data'", "expected DoubleSeq"}},
      {RTC::_tc_TimedDoubleSeq, R"({"data":[1,"a"]})", {"field 'data[1]'", "expected double"}},
      {RTC::_tc_TimedString, R"({"data":3})", {"field 'data'", "expected string"}},
      {RTC::_tc_TimedLong, R"({"tm":{},"data":1.5})", {"field 'data'", "expected long"}},
      {RTC::_tc_TimedLong, R"({"tm":{},"data":2147483648})", {"field 'data'", "out of range for long"}},
      {RTC::_tc_TimedDouble, R"({"tm":{"sec":-1}})", {"field 'tm.sec'", "unsigned long"}},
      {RTC::_tc_TimedDouble, R"({"tm":5})", {"field 'tm'", "expected Time"}},
      {RTC::_tc_TimedDouble, "1.5.", {"not JSON", "TimedDouble"}},
  };
  for (const auto& c : cases) {
    const SampleParser parser(codec, c.type);
    try {
      parser.parse(c.value);
      ADD_FAILURE() << "accepted " << c.value;
    } catch (const ToolError& e) {
      const std::string what = e.what();
      EXPECT_EQ(e.status(), ToolError::kUsage) << what;
      EXPECT_EQ(what.rfind("malformed value '" + c.value + "': ", 0), 0u) << what;
      // The message must stay on one line, including the case where the text is not JSON at all.
      EXPECT_EQ(what.find('\n'), std::string::npos) << what;
      for (const auto& m : c.mentions) EXPECT_NE(what.find(m), std::string::npos) << what;
    }
  }
}

// parse() and build() are separate steps: the first reads the value and notes whether it had a
// time, the second fills in the time of sending where it had none. One parsed value can thus be
// built again with a new time.
TEST(FlowctlSampleParserTest, SamplesMayComeAsTheirDataAloneAndAreStampedWhenSent) {
  const DynamicCodec codec(orbtest::orb());
  struct Case {
    CORBA::TypeCode_ptr type;
    std::string value;
    bool stamped;
    std::string sent;  // in JSON, sent at 20.000000021
  };
  // Pose2D counts as stamped although no time was given: it has no time field, so there is nothing
  // left to fill in when it is sent.
  const std::vector<Case> cases{
      {RTC::_tc_TimedDouble, "1.5", false, R"({"tm":{"sec":20,"nsec":21},"data":1.5})"},
      {RTC::_tc_TimedDouble, R"({"data": -3})", false, R"({"tm":{"sec":20,"nsec":21},"data":-3})"},
      {RTC::_tc_TimedString, R"("hi there")", false, R"({"tm":{"sec":20,"nsec":21},"data":"hi there"})"},
      {RTC::_tc_TimedDoubleSeq, "[1, 2]", false, R"({"tm":{"sec":20,"nsec":21},"data":[1,2]})"},
      {RTC::_tc_TimedPose2D, R"({"tm":{"sec":1,"nsec":2},"data":{"x":1}})", true,
       R"({"tm":{"sec":1,"nsec":2},"data":{"x":1,"y":0,"heading":0}})"},
      {RTC::_tc_Pose2D, R"({"heading":1})", true, R"({"x":0,"y":0,"heading":1})"},
      // TimedLong keeps every form it had, and takes the nested one too.
      {RTC::_tc_TimedLong, "42", false, R"({"tm":{"sec":20,"nsec":21},"data":42})"},
      {RTC::_tc_TimedLong, "3.000000004 -5", true, R"({"tm":{"sec":3,"nsec":4},"data":-5})"},
      {RTC::_tc_TimedLong, R"({"sec":1,"nsec":2,"data":3})", true, R"({"tm":{"sec":1,"nsec":2},"data":3})"},
      {RTC::_tc_TimedLong, R"({"tm":{"sec":1,"nsec":2},"data":3})", true, R"({"tm":{"sec":1,"nsec":2},"data":3})"},
  };
  for (const auto& c : cases) {
    const SampleParser parser(codec, c.type);
    const auto parsed = parser.parse(c.value);
    ASSERT_TRUE(parsed.has_value()) << c.value;
    EXPECT_EQ(parsed->stamped, c.stamped) << c.value;
    const CORBA::Any sent = parser.build(*parsed, at(20, 21));
    // type() returns a reference that the caller must release, which the TypeCode_var does at the
    // end of each round.
    CORBA::TypeCode_var type = sent.type();
    EXPECT_TRUE(type->equivalent(c.type)) << c.value;
    EXPECT_EQ(Json::parse(codec.toJson(sent).dump()), Json::parse(c.sent)) << c.value;
  }
  // Types other than TimedLong skip blank lines and comments in the same way, without trying them
  // as JSON.
  for (const std::string blank : {"", "  ", "# note"})
    EXPECT_FALSE(SampleParser(codec, RTC::_tc_TimedPose2D).parse(blank).has_value());

  // --count without VALUEs counts in the data, where there is numeric data.
  const SampleParser doubles(codec, RTC::_tc_TimedDouble);
  // counter(3) makes a sample whose data is the number itself, turned into the type of the field:
  // 3.0 for a double.
  EXPECT_EQ(codec.toJson(doubles.build(doubles.counter(3), at(1, 1)))["data"], 3.0);
  // A Pose2D has several numbers and none that is plainly the one to count in, so counter()
  // refuses and names the sample's type.
  try {
    SampleParser(codec, RTC::_tc_TimedPose2D).counter(0);
    ADD_FAILURE() << "counted in a Pose2D";
  } catch (const ToolError& e) {
    EXPECT_EQ(e.status(), ToolError::kUsage);
    EXPECT_NE(std::string(e.what()).find("TimedPose2D"), std::string::npos) << e.what();
  }
}

TEST(FlowctlSampleTextTest, EchoPrintsEveryTypeInEachFormat) {
  const DynamicCodec codec(orbtest::orb());
  std::map<std::string, CORBA::Any> values;
  // The vector is a temporary that ends with the loop, so the values are copied into the map for
  // use further down.
  for (const auto& t : everyType()) values[t.name] = t.value;
  struct Case {
    std::string type;
    SampleCodec::Format format;
    std::string header, line;
  };
  using F = SampleCodec::Format;
  // CSV turns nested structs into one column per field with dotted names. A sequence has no fixed
  // number of columns, so it stays in one cell as JSON, quoted and with its inner quotes doubled.
  // A type that is itself a sequence gets the single column "value". The header is empty for the
  // other formats.
  const std::vector<Case> cases{
      // TimedLong's text and csv as they always were; its json nests the
      // time stamp as every type's does.
      {"TimedLong", F::Text, "", "5.000000007 -42"},
      {"TimedLong", F::Csv, "sec,nsec,data", "5,7,-42"},
      {"TimedLong", F::Json, "", R"({"tm":{"sec":5,"nsec":7},"data":-42})"},
      {"TimedDouble", F::Text, "", "5.000000007 1.5"},
      {"TimedDouble", F::Csv, "tm.sec,tm.nsec,data", "5,7,1.5"},
      {"TimedDouble", F::Json, "", R"({"tm":{"sec":5,"nsec":7},"data":1.5})"},
      {"TimedString", F::Text, "", "5.000000007 a, \"b\""},
      {"TimedString", F::Csv, "tm.sec,tm.nsec,data", "5,7,\"a, \"\"b\"\"\""},
      {"TimedDoubleSeq", F::Text, "", "5.000000007 [1.5,-2.0,1e+300]"},
      {"TimedDoubleSeq", F::Csv, "tm.sec,tm.nsec,data", "5,7,\"[1.5,-2.0,1e+300]\""},
      {"TimedPose2D", F::Text, "", R"(5.000000007 {"x":1.0,"y":2.0,"heading":0.5})"},
      {"TimedPose2D", F::Csv, "tm.sec,tm.nsec,data.x,data.y,data.heading", "5,7,1.0,2.0,0.5"},
      {"TimedPose2D", F::Json, "", R"({"tm":{"sec":5,"nsec":7},"data":{"x":1.0,"y":2.0,"heading":0.5}})"},
      {"TimedLongSeq", F::Csv, "value", R"("[{""tm"":{""sec"":9,""nsec"":8},""data"":7}]")"},
  };
  for (const auto& c : cases) {
    CORBA::TypeCode_var type = values.at(c.type).type();
    const SampleText render(codec, type.in(), c.format);
    EXPECT_EQ(render.header(), c.header) << c.type;
    EXPECT_EQ(render.line(values.at(c.type)), c.line) << c.type;
    // What json prints, inject reads back.
    if (c.format == F::Json) {
      const SampleParser parser(codec, type.in());
      const auto parsed = parser.parse(c.line);
      ASSERT_TRUE(parsed.has_value());
      // Built with time zero, so a stamp lost in parsing would print as 0 and the line would
      // differ.
      EXPECT_EQ(render.line(parser.build(*parsed, at(0, 0))), c.line) << c.type;
    }
  }
}

TEST(FlowctlSampleTextTest, ShowPrintsAPortsTypeCodeAsIdl) {
  flowctl::AnyText text(orbtest::orb());
  CORBA::Any entry;
  // Here the value inside the Any is a TypeCode and not a sample, as with a port property that
  // describes its data type.
  entry <<= RTC::_tc_TimedDoubleSeq;
  // Nested structs are written out in place and aliases are followed to what they stand for: the
  // data member reads sequence<double>, not DoubleSeq.
  EXPECT_EQ(text.text(entry),
            "struct TimedDoubleSeq { struct Time { unsigned long sec; unsigned long nsec; } tm; "
            "sequence<double> data; }");
  CORBA::Any pose;
  RTC::Pose2D p{1, 2, 3};
  pose <<= p;
  EXPECT_EQ(text.json(pose), nlohmann::ordered_json::parse(R"({"x":1.0,"y":2.0,"heading":3.0})"));
}

TEST(FlowctlSampleSinkTest, KeepsSamplesOfTheTypeItExpectsWhateverItIs) {
  PortableServer::Servant_var<flowctl::SampleSink> sink(new flowctl::SampleSink());
  // Must come before the first put(), since put() decides by this type what to keep. TimedLong,
  // which the sink of the earlier test kept without being told, is foreign from here on.
  sink->expect(RTC::_tc_TimedPose2D);
  CORBA::Any pose;
  pose <<= RTC::TimedPose2D{at(1, 2), {3, 4, 5}};
  CORBA::Any other;
  other <<= sample(1, 2, 3);
  sink->put(pose);
  sink->put(other);
  const auto got = sink->take(std::chrono::milliseconds(0));
  ASSERT_EQ(got.size(), 1u);
  const RTC::TimedPose2D* back = nullptr;
  ASSERT_TRUE(got[0].sample >>= back);
  EXPECT_EQ(back->data.heading, 5);
  EXPECT_EQ(sink->foreign(), 1u);
  EXPECT_EQ(sink->foreignType(), "TimedLong");
}

}  // namespace typed


TEST(FlowctlRecordFormatTest, TypeCodesSurviveTheHeader) {
  // The examples of RFC 4648, and every length modulo 3.
  const std::pair<std::string, std::string> vectors[] = {
      {"", ""}, {"f", "Zg=="}, {"fo", "Zm8="}, {"foo", "Zm9v"}, {"foobar", "Zm9vYmFy"},
      {std::string("\0\xff\x10", 3), "AP8Q"}};
  // Both directions are checked. The last vector is built with an explicit length because its
  // first byte is a NUL, which would otherwise end the string. Its bits 00 ff 10 regroup into the
  // sixes 0, 15, 60 and 16, hence "AP8Q" without padding.
  for (const auto& [bytes, text] : vectors) {
    EXPECT_EQ(flowctl::RecordFormat::base64(bytes), text);
    EXPECT_EQ(flowctl::RecordFormat::unbase64(text), bytes) << text;
  }
  // A character outside the alphabet is an error and is not skipped.
  EXPECT_THROW(flowctl::RecordFormat::unbase64("Zm9v!"), ToolError);

  // Called so that the ORB exists before TypeCodes are encoded and decoded; the returned reference
  // is not needed.
  orbtest::orb();
  for (CORBA::TypeCode_ptr type : {RTC::_tc_TimedLong, RTC::_tc_TimedPose2D, RTC::_tc_TimedDoubleSeq}) {
    std::vector<flowctl::RecordFormat::Port> ports(1);
    ports[0].address = "A.rtc:out";
    ports[0].type = flowctl::DynamicCodec::typeName(type);
    // _duplicate gives the port a reference of its own to release, so the shared _tc_ constant
    // keeps its own.
    ports[0].typecode = CORBA::TypeCode::_duplicate(type);
    // The header passes through its text form, as it would in a recording, so what is compared has
    // been rebuilt from characters alone.
    const auto read = flowctl::RecordFormat::readHeader(flowctl::RecordFormat::header(ports).dump());
    ASSERT_EQ(read.size(), 1u);
    EXPECT_EQ(read[0].address, "A.rtc:out");
    EXPECT_EQ(read[0].type, ports[0].type);
    EXPECT_TRUE(read[0].typecode->equivalent(type)) << ports[0].type;
  }
  // In turn: no JSON, JSON that is not an object, an unknown version, a header without ports, and
  // a TypeCode whose base64 is valid but whose bytes do not decode to one. All must end in a
  // ToolError and not in an exception of the JSON library or the ORB.
  for (const std::string bad :
       {"", "[]", R"({"format":"tavrin-record","version":2,"ports":[]})",
        R"({"format":"tavrin-record","version":1,"ports":[]})",
        R"({"format":"tavrin-record","version":1,"ports":[{"address":"a","typecode":"AAAA"}]})"})
    EXPECT_THROW(flowctl::RecordFormat::readHeader(bad), ToolError) << bad;
}

TEST(FlowctlRecordFormatTest, TheHeaderKeepsTheInPortsEachPortFedAndOldHeadersStillRead) {
  orbtest::orb();
  std::vector<flowctl::RecordFormat::Port> ports(2);
  for (auto& p : ports) p.typecode = CORBA::TypeCode::_duplicate(RTC::_tc_TimedLong);
  ports[0].address = "A.rtc:out";
  ports[0].connectedTo = {"B.rtc:in", "C.rtc:in"};
  ports[1].address = "D.rtc:out";
  const auto header = flowctl::RecordFormat::header(ports);
  EXPECT_EQ(header["version"], 1) << "readers of version 1 skip the key they do not know";
  const auto read = flowctl::RecordFormat::readHeader(header.dump());
  ASSERT_EQ(read.size(), 2u);
  EXPECT_EQ(read[0].connectedTo, (std::vector<std::string>{"B.rtc:in", "C.rtc:in"}));
  // A port that fed nothing is valid and reads back as an empty list.
  EXPECT_TRUE(read[1].connectedTo.empty());

  // A header written before the key existed.
  nlohmann::json old = header;
  // Only the copy is changed; header itself is used again by the loop at the end.
  for (auto& p : old["ports"]) p.erase("connected_to");
  const auto before = flowctl::RecordFormat::readHeader(old.dump());
  ASSERT_EQ(before.size(), 2u);
  EXPECT_TRUE(before[0].connectedTo.empty());

  // The key may be absent, but if present it must be an array of strings. A bare string and an
  // array with a number in it are both refused.
  for (const nlohmann::json& bad : {nlohmann::json("B.rtc:in"), nlohmann::json::array({1})}) {
    nlohmann::json j = header;
    j["ports"][0]["connected_to"] = bad;
    EXPECT_THROW(flowctl::RecordFormat::readHeader(j.dump()), ToolError) << bad;
  }
}

// Only keys under "dataport." are judged. Others such as "myapp.priority" pass unchanged, since
// they belong to someone else and cannot be called misspelled.
TEST(FlowctlPropertyKeysTest, AMisspelledDataportKeyIsRefusedWithTheClosestKnownOne) {
  struct Case {
    std::string key;
    std::string suggestion;  // "" when the key is taken
  };
  // The slips covered are a missing or wrong separator, a capital letter, a dropped letter and two
  // letters swapped ("lenght").
  const Case cases[] = {
      {"dataport.subscriptiontype", "dataport.subscription_type"},
      {"dataport.subscripton_type", "dataport.subscription_type"},
      {"dataport.subscription-type", "dataport.subscription_type"},
      {"dataport.Subscription_type", "dataport.subscription_type"},
      {"dataport.interface_typ", "dataport.interface_type"},
      {"dataport.dataflowtype", "dataport.dataflow_type"},
      {"dataport.buffer.lenght", "dataport.buffer.length"},
      {"dataport.bufer.full_policy", "dataport.buffer.full_policy"},
      {"dataport.peer_los_timeout", "dataport.peer_loss_timeout"},
      {"dataport.push_rat", "dataport.push_rate"},
      {"dataport.corba_any.inportref", "dataport.corba_any.inport_ref"},
      // What the runtime reads, of every kind, and keys of other prefixes.
      {"dataport.subscription_type", ""},
      {"dataport.batch.max", ""},
      {"dataport.data_type", ""},
      {"dataport.corba_any_batch.inport_ref", ""},
      {"dataport.corba_any.outport_ref", ""},
      {"myapp.priority", ""},
      {"connector.note", ""},
  };
  for (const Case& c : cases) {
    const std::string problem = flowctl::PropertyKeys::problemWith(c.key);
    // An accepted key gives an empty problem text, and there is no suggestion to look for.
    if (c.suggestion.empty()) {
      EXPECT_EQ(problem, "") << c.key;
      continue;
    }
    EXPECT_EQ(problem, "unknown connection property '" + c.key + "' (did you mean " +
                           c.suggestion + "?)");
  }
  // Far from every key: no guess, the known ones listed instead.
  const std::string far = flowctl::PropertyKeys::problemWith("dataport.colour");
  EXPECT_EQ(far.rfind("unknown connection property 'dataport.colour' (known under dataport.:", 0),
            0u)
      << far;
  // The blanks on both sides show that the key is listed as a separate word and without its
  // "dataport." prefix.
  EXPECT_NE(far.find(" subscription_type "), std::string::npos) << far;
}

// effectiveText() describes what a set of properties amounts to once the defaults are filled in.
// Two connections count as alike when these texts are equal, however differently they were
// written.
TEST(FlowctlPropertyKeysTest, SettingsAtTheirDefaultTakeTheSameEffectAsLeftOut) {
  using List = std::vector<std::pair<std::string, std::string>>;
  auto text = [](const List& pairs) {
    SDOPackage::NVList list;
    for (const auto& [k, v] : pairs) NVUtil::appendString(list, k.c_str(), v.c_str());
    return RTC::ConnectionSettings::effectiveText(list);
  };
  struct Case {
    List a, b;
    bool same;
  };
  const List push{{"dataport.interface_type", "CORBA_Any"}, {"dataport.dataflow_type", "Push"},
                  {"dataport.subscription_type", "Flush"}};
  // Takes the list by value, so push stays as it is and each row starts from the same base.
  auto with = [](List list, const std::string& k, const std::string& v) {
    list.emplace_back(k, v);
    return list;
  };
  // The rows fix the defaults: 30000 for peer_loss_timeout, 100 for pull_rate, and for the batch
  // type a buffer of 4096, batches of 1024 and the policy "block". Values compare without regard
  // to case, and a missing dataflow_type means push. A rate that the chosen mode does not use
  // makes no difference, but a data_type does.
  const Case cases[] = {
      {push, with(push, "dataport.peer_loss_timeout", "30000"), true},
      {push, with(push, "dataport.push_rate", "5"), true},  // not used by Flush
      {push, {{"dataport.interface_type", "corba_any"}, {"dataport.subscription_type", "flush"}},
       true},
      {push, {{"dataport.interface_type", "CORBA_Any_Batch"}}, false},
      {push, with(push, "dataport.peer_loss_timeout", "0"), false},
      {push, {{"dataport.subscription_type", "New"}}, false},
      {{{"dataport.interface_type", "CORBA_Any_Batch"}},
       {{"dataport.interface_type", "CORBA_Any_Batch"}, {"dataport.buffer.length", "4096"},
        {"dataport.batch.max", "1024"}, {"dataport.buffer.full_policy", "block"}},
       true},
      {{{"dataport.interface_type", "CORBA_Any_Batch"}},
       {{"dataport.interface_type", "CORBA_Any_Batch"}, {"dataport.buffer.length", "8"}}, false},
      {{{"dataport.dataflow_type", "Pull"}}, {{"dataport.dataflow_type", "Pull"}, {"dataport.pull_rate", "100"}},
       true},
      {{{"dataport.dataflow_type", "Pull"}}, {{"dataport.dataflow_type", "Pull"}, {"dataport.pull_rate", "10"}},
       false},
      {push, with(push, "dataport.data_type", "TimedLong"), false},
  };
  for (const Case& c : cases) EXPECT_EQ(text(c.a) == text(c.b), c.same) << text(c.a) << "--\n" << text(c.b);
}

// A word is suggested only when it is a few keystrokes away. "--naming" is a sensible word but
// close to none of the options, and a wrong hint would be worse than none, so the result is empty.
TEST(FlowctlClosestMatchTest, OnlyASlipOfTheKeysIsSuggested) {
  const std::vector<std::string> options{"--subscription", "--long", "--format", "--count", "--rate"};
  const std::pair<std::string, std::string> cases[] = {
      {"--subscripton", "--subscription"}, {"--lon", "--long"},   {"--fromat", "--format"},
      {"--cuont", "--count"},              {"--rte", "--rate"},   {"--zzzzzzzz", ""},
      {"--naming", ""},
  };
  for (const auto& [word, expected] : cases)
    EXPECT_EQ(flowctl::ClosestMatch::among(word, options), expected) << word;
  // Swapping two neighbouring letters counts as one step; the plain Levenshtein distance would
  // make it two. This is why "--fromat" and "--cuont" stay close to their options.
  EXPECT_EQ(flowctl::ClosestMatch::distance("abc", "acb"), 1u);
  EXPECT_EQ(flowctl::ClosestMatch::distance("", "abc"), 3u);
  // Two letters replaced (k by s, e by i) and one added at the end.
  EXPECT_EQ(flowctl::ClosestMatch::distance("kitten", "sitting"), 3u);
}

TEST(FlowctlBwDelayTest, FiguresAndUnits) {
  const std::pair<double, std::string> rates[] = {
      {0, "0 B/s"}, {1023, "1023 B/s"}, {1024, "1.00 KB/s"}, {1536, "1.50 KB/s"},
      {3.0 * 1024 * 1024, "3.00 MB/s"}};
  // The units step by 1024. Below that the rate is printed as whole bytes, above it with two
  // decimals: 1536 / 1024 gives "1.50 KB/s". 1023 and 1024 lie on the two sides of the step.
  for (const auto& [rate, text] : rates) EXPECT_EQ(flowctl::BwCommand::rateText(rate), text);

  orbtest::orb();
  CORBA::Any small;
  small <<= sample(1, 2, 3);
  RTC::TimedDoubleSeq seq;
  // Only the size matters here, so the elements are left unset: 100 doubles of 8 bytes make 800
  // bytes.
  seq.data.length(100);
  CORBA::Any large;
  large <<= seq;
  // The value alone is 12 bytes, three fields of four, so anything above that comes from the
  // TypeCode sent along with it.
  EXPECT_GT(flowctl::BwCommand::encodedSize(small), 12u) << "TypeCode and value";
  EXPECT_GT(flowctl::BwCommand::encodedSize(large), flowctl::BwCommand::encodedSize(small) + 800);

  // Without samples there is no mean or median, so the result is empty rather than a row of zeros.
  EXPECT_FALSE(flowctl::DelayCommand::summarize({}).has_value());
  const struct {
    std::vector<double> ages;
    double mean, least, most, median;
  } cases[] = {{{0.5}, 0.5, 0.5, 0.5, 0.5},
               {{0.3, 0.1, 0.2}, 0.2, 0.1, 0.3, 0.2},
               {{0.4, 0.1, 0.2, 0.9}, 0.4, 0.1, 0.9, 0.3}};
  // The ages come unsorted, so the median needs an ordering first. For an even count it is the
  // mean of the middle two: 0.1, 0.2, 0.4, 0.9 gives (0.2 + 0.4) / 2 = 0.3.
  for (const auto& c : cases) {
    const auto s = flowctl::DelayCommand::summarize(c.ages);
    ASSERT_TRUE(s.has_value());
    EXPECT_EQ(s->samples, c.ages.size());
    // Decimal fractions such as 0.1 are not exact in binary, so the comparison allows the few
    // last-place units that adding them up may cost.
    EXPECT_DOUBLE_EQ(s->meanSeconds, c.mean);
    EXPECT_DOUBLE_EQ(s->minSeconds, c.least);
    EXPECT_DOUBLE_EQ(s->maxSeconds, c.most);
    EXPECT_DOUBLE_EQ(s->medianSeconds, c.median);
  }
}

}  // namespace
