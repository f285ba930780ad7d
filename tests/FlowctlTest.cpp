// flowctl against real processes: a private omniNames and TavrinComp
// processes (typed_port_peer for ports of other types), driven through the
// tool's command line and checked, where it matters, through the ports' own
// CORBA interfaces rather than through the tool itself.

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <deque>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>
#include <DataPort.hh>
#include <RTC.hh>

#include "FaultSupport.h"
#include "FlowctlFixture.h"
#include "OrbFixture.h"
#include "ProcessFixture.h"
#include "middleware/base/NVUtil.h"
#include "middleware/naming/NamingService.h"

namespace {

using flowctltest::linesOf;

// Runs the flowctl binary as a child process against live components and judges it by exit status,
// standard output and standard error, while the state of connections is read from the ports over
// CORBA. A data test usually starts a component, starts a watching tool in the background, waits
// until the watcher's connection shows on the out-port, injects into the in-port, then waits for
// the watcher to exit and compares its output. The wait comes before the inject so that no sample
// is sent before the watcher can see it. The helpers look a port up afresh on each call and keep
// no references between calls.
class FlowctlTest : public FlowctlFixture {
 protected:
  // Starts a component whose ports "in" and "out" carry `type`, bound as
  // TypedPeer0-TYPE.rtc, and waits until it answers.
  std::string startTypedPeer(const std::string& type) {
    // Must agree with the --name-format passed below. With %n filled in as TypedPeer0, the type
    // TimedDouble gives TypedPeer0-TimedDouble.rtc; if the two differ, the wait for the binding
    // runs to its end and fails. The name also serves for the output files, so one test should
    // start one peer per type.
    const std::string name = "TypedPeer0-" + type + ".rtc";
    // Appending to a std::deque leaves references to the elements already in it valid. That is why
    // tests may keep a proc::Process& while further components or tools are started.
    m_components.emplace_back(
        std::vector<std::string>{proc::binDir() + "/typed_port_peer", "--type", type, "--naming",
                                 m_naming.address(), "--name-format", "%n-" + type + ".rtc"},
        m_dir.file(name + ".out"), m_dir.file(name + ".err"));
    proc::Process& p = m_components.back();
    // An EXPECT, because gtest's ASSERT macros need a function returning void. After a failure
    // here the test goes on with the name, and its later steps fail too.
    EXPECT_TRUE(waitUntilBound(name)) << name << " did not come up: " << p.err();
    return name;
  }

  // Asks the port itself for the ids, in the order in which the port lists them. For a port the
  // component does not have the result is empty, but port() has recorded a test failure by then,
  // so a check for "no connections" cannot pass through a mistyped port name.
  std::vector<std::string> connectionIds(const std::string& component, const std::string& name) {
    // port() hands back a duplicated reference that the caller owns; the _var releases it at the
    // end of the function.
    RTC::PortService_var p = port(component, name);
    std::vector<std::string> ids;
    if (CORBA::is_nil(p)) return ids;
    RTC::ConnectorProfileList_var list = p->get_connector_profiles();
    for (CORBA::ULong i = 0; i < list->length(); ++i)
      ids.push_back(static_cast<const char*>(list[i].connector_id));
    return ids;
  }

  // The properties of connection `id` as `component`'s port `name` holds it.
  SDOPackage::NVList connectionProperties(const std::string& component, const std::string& name,
                                          const std::string& id) {
    // The list is returned by value, so the properties stay usable after the profile list they
    // come from is released.
    RTC::PortService_var p = port(component, name);
    if (CORBA::is_nil(p)) return {};
    RTC::ConnectorProfileList_var list = p->get_connector_profiles();
    for (CORBA::ULong i = 0; i < list->length(); ++i)
      if (id == static_cast<const char*>(list[i].connector_id)) return list[i].properties;
    // An unknown id is recorded as a failure instead of just giving an empty list. Some callers
    // check that a key is absent, and an empty list alone would satisfy them.
    ADD_FAILURE() << component << ":" << name << " has no connection " << id;
    return {};
  }

  // Polls until the count is exactly n, so 0 waits for connections to end and a surplus connection
  // does not pass. It counts all connections of the port, not just the newest: with two peers
  // already connected, a test that starts a recorder has to wait for 3.
  bool waitForConnections(const std::string& component, const std::string& name, std::size_t n) {
    return proc::waitUntil([&] { return connectionIds(component, name).size() == n; });
  }

  // Data column of echo's csv output, after its header.
  static std::vector<long> csvData(const std::string& out) {
    std::vector<long> data;
    const auto lines = linesOf(out);
    EXPECT_FALSE(lines.empty());
    // EXPECT_FALSE records the failure but does not leave the function, so this return is what
    // keeps lines[0] from being read on empty output.
    if (lines.empty()) return data;
    EXPECT_EQ(lines[0], "sec,nsec,data");
    // Takes what follows the last comma, so "12,500000000,77" gives 77. It suits types with a
    // single data column; std::stol throws on text that is not a number, which gtest reports as a
    // failure of the test.
    for (std::size_t i = 1; i < lines.size(); ++i)
      data.push_back(std::stol(lines[i].substr(lines[i].rfind(',') + 1)));
    return data;
  }

};

// Compares the three forms of the listing for one component. The plain form gives the component
// first and then its ports, as the NAME:port addresses the other commands take.
TEST_F(FlowctlTest, ListShowsTheComponentAndItsPorts) {
  startComponent("Tavrin0.rtc");
  const auto plain = flowctl({"list"});
  ASSERT_EQ(plain.code, 0) << plain.err;
  EXPECT_EQ(linesOf(plain.out),
            (std::vector<std::string>{"Tavrin0.rtc", "Tavrin0.rtc:in", "Tavrin0.rtc:out"}));
  EXPECT_EQ(plain.err, "");

  const auto json = flowctl({"list", "--format", "json"});
  ASSERT_EQ(json.code, 0) << json.err;
  const auto tree = nlohmann::json::parse(json.out);
  ASSERT_EQ(tree.size(), 1u);
  EXPECT_EQ(tree[0]["address"], "Tavrin0.rtc");
  EXPECT_EQ(tree[0]["kind"], "component");
  EXPECT_EQ(tree[0]["type"], "Tavrin");
  ASSERT_EQ(tree[0]["ports"].size(), 2u);
  EXPECT_EQ(tree[0]["ports"][0]["kind"], "DataInPort");
  EXPECT_EQ(tree[0]["ports"][1]["kind"], "DataOutPort");
  EXPECT_EQ(tree[0]["ports"][1]["type"], "TimedLong");

  const auto wide = flowctl({"list", "--long"});
  ASSERT_EQ(wide.code, 0) << wide.err;
  const auto rows = linesOf(wide.out);
  // Four rows are the header, the component and its two ports.
  ASSERT_EQ(rows.size(), 4u) << wide.out;
  // rfind with position 0 can match at the very start and nowhere else, so a result of 0 means
  // "begins with". The same test for a prefix is used throughout these tests.
  EXPECT_EQ(rows[0].rfind("NAME", 0), 0u);
  EXPECT_NE(rows[1].find("component"), std::string::npos);
  // The expected state comes from the JSON listing taken just before, so the test does not fix
  // whether a freshly started component is active. It does rely on the state staying the same
  // between the two runs.
  EXPECT_NE(rows[1].find(tree[0]["state"].get<std::string>()), std::string::npos);
}

// Builds a naming tree with one live component and one binding whose process is dead. The dead one
// must cost a line on standard error but neither the rest of the listing nor the exit status 0.
TEST_F(FlowctlTest, ListNamesADeadBindingAndGoesOn) {
  proc::Process& dead = startComponent("Tavrin0.rtc");
  // The reference has to be fetched while the name still leads to this process, because the name
  // is given to a new component further down. It goes on naming the old process after the kill,
  // which is what makes it useful as a stale binding.
  CORBA::Object_var deadRef = ns().resolve("Tavrin0.rtc");
  dead.kill();  // no chance to unbind
  ASSERT_EQ(ns().bindIfFree("lab/Stale.rtc", deadRef.in()),
            RTC::NamingService::BindResult::Bound);
  // The killed process left its own binding behind. Removing it lets the new component take the
  // name and leaves lab/Stale.rtc as the one dead entry, hence the single line expected on
  // standard error.
  ns().unbind("Tavrin0.rtc");
  startComponent("Tavrin0.rtc");

  const auto r = flowctl({"list"});
  EXPECT_EQ(r.code, 0) << r.err;
  // Sorted by path, a context's contents right after it.
  EXPECT_EQ(linesOf(r.out), (std::vector<std::string>{"Tavrin0.rtc", "Tavrin0.rtc:in",
                                                      "Tavrin0.rtc:out", "lab/", "lab/Stale.rtc"}))
      << r.out;
  ASSERT_EQ(linesOf(r.err).size(), 1u) << r.err;
  EXPECT_NE(r.err.find("lab/Stale.rtc"), std::string::npos) << r.err;

  // Listing a context shows its contents without a line for the context itself, so two rows are
  // the header and the stale binding. The long form keeps the dead entry and marks it unreachable.
  const auto sub = flowctl({"list", "lab", "--long"});
  EXPECT_EQ(sub.code, 0) << sub.err;
  const auto rows = linesOf(sub.out);
  ASSERT_EQ(rows.size(), 2u) << sub.out;
  EXPECT_EQ(rows[1].rfind("lab/Stale.rtc", 0), 0u) << sub.out;
  EXPECT_NE(rows[1].find("unreachable"), std::string::npos) << sub.out;
}

// --prune unbinds a name only when its object is certainly gone: a killed
// process (nothing listens at its loopback address) or a key its server
// does not know. A live component and one that merely does not answer
// stay.
TEST_F(FlowctlTest, ListPruneUnbindsOnlyNamesWhoseObjectIsGone) {
  // The three components stand for three conditions: Tavrin0 is killed, Tavrin1 stays live and
  // Tavrin2 is merely suspended.
  proc::Process& killed = startComponent("Tavrin0.rtc");
  startComponent("Tavrin1.rtc");
  proc::Process& stopped = startComponent("Tavrin2.rtc");
  CORBA::Object_var live = ns().resolve("Tavrin1.rtc");
  // The address of a running server, joined with a key it does not hold, gives a reference whose
  // calls arrive and are answered with OBJECT_NOT_EXIST. That is a different proof of absence from
  // the killed process, where no connection can be made at all.
  const std::string liveAddress = fault::iiopAddresses(live.in()).at(0);
  CORBA::Object_var unknownKey =
      orbtest::orb()->string_to_object(("corbaloc::" + liveAddress + "/NoSuchObject").c_str());
  ASSERT_EQ(ns().bindIfFree("lab/NoSuchKey.rtc", unknownKey.in()),
            RTC::NamingService::BindResult::Bound);
  killed.kill();  // no chance to unbind
  // A stopped process keeps its listening socket, so connecting still works but no reply comes. To
  // the tool this is silence, not proof that the object is gone.
  stopped.signal(SIGSTOP);

  const auto r = flowctl({"--timeout", "500", "list", "--prune"});
  // Resumed before any check is made, so that the component can answer the _non_existent call
  // below whatever the checks find.
  stopped.signal(SIGCONT);
  EXPECT_EQ(r.code, 0) << r.err;
  // Tavrin2.rtc is listed without ports because it could not be asked for them. The context lab/
  // stays in the listing although the one name in it has been unbound.
  EXPECT_EQ(linesOf(r.out),
            (std::vector<std::string>{"Tavrin1.rtc", "Tavrin1.rtc:in", "Tavrin1.rtc:out",
                                      "Tavrin2.rtc", "lab/"}))
      << r.out << r.err;
  const auto err = linesOf(r.err);
  EXPECT_NE(std::find(err.begin(), err.end(),
                      "flowctl: unbound Tavrin0.rtc: nothing listens at its loopback address any more"),
            err.end())
      << r.err;
  EXPECT_NE(std::find(err.begin(), err.end(),
                      "flowctl: unbound lab/NoSuchKey.rtc: no such object (OBJECT_NOT_EXIST)"),
            err.end())
      << r.err;
  // The one that did not answer in time is named, not unbound.
  EXPECT_EQ(r.err.find("unbound Tavrin2.rtc"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("Tavrin2.rtc did not answer"), std::string::npos) << r.err;
  // The names are looked up in the naming service itself, so the messages of the tool are not the
  // only evidence that they were unbound.
  for (const char* gone : {"Tavrin0.rtc", "lab/NoSuchKey.rtc"})
    EXPECT_THROW(CORBA::Object_var(ns().resolve(gone)), RTC::NamingError) << gone;
  CORBA::Object_var stillThere = ns().resolve("Tavrin2.rtc");
  EXPECT_FALSE(stillThere->_non_existent());

  // Nothing left to prune: the listing is the plain one.
  const auto again = flowctl({"list", "--prune"});
  // Empty standard error also shows that Tavrin2.rtc, which was named there in the first run,
  // answers again after being resumed.
  EXPECT_EQ(again.err, "");
  EXPECT_EQ(again.out, flowctl({"list"}).out);
}

// Sends values through the component, in-port to out-port, and expects echo to deliver them
// unchanged, in order and without loss.
TEST_F(FlowctlTest, InjectedValuesReachEchoExactlyAndInOrder) {
  startComponent("Tavrin0.rtc");
  // The list includes both ends of a signed 32-bit integer. The last entry is one argument holding
  // a time stamp and a value: "12.5 77" means 12 s and 500000000 ns with data 77. It counts as one
  // sample, so echo is told to expect 6.
  const std::vector<std::string> values{"3", "-1", "0", "2147483647", "-2147483648", "12.5 77"};
  proc::Process& echo = startFlowctl(
      {"echo", "Tavrin0.rtc:out", "--count", std::to_string(values.size()), "--format", "csv",
       "--subscription", "flush"},
      "echo");
  ASSERT_TRUE(waitForConnections("Tavrin0.rtc", "out", 1)) << echo.err();

  std::vector<std::string> args{"inject", "Tavrin0.rtc:in"};
  args.insert(args.end(), values.begin(), values.end());
  const auto inject = flowctl(args);
  ASSERT_EQ(inject.code, 0) << inject.err;
  EXPECT_EQ(inject.out, "");

  // echo ends by itself once it has printed its count. If a sample were lost it would keep
  // running, and exitCode() would come back without a value when its wait ends.
  const auto code = echo.exitCode();
  ASSERT_TRUE(code.has_value()) << "echo did not end at its count";
  EXPECT_EQ(*code, 0) << echo.err();
  EXPECT_EQ(csvData(echo.out()), (std::vector<long>{3, -1, 0, 2147483647, -2147483648L, 77}));
  // The line ends on both sides make this match a whole line, here the last one, so the stamp
  // given with the value must have come through unchanged.
  EXPECT_NE(echo.out().find("\n12,500000000,77\n"), std::string::npos) << "kept its own time";
  EXPECT_EQ(echo.err(), "");

  // Both ended their connections.
  EXPECT_TRUE(connectionIds("Tavrin0.rtc", "out").empty());
  EXPECT_TRUE(connectionIds("Tavrin0.rtc", "in").empty());
}

// For each format, the output of echo has to be usable as an input file for inject. Each case
// writes a file, injects it and compares echo's output byte for byte.
TEST_F(FlowctlTest, WhatEchoPrintsInjectSendsAgain) {
  startComponent("Tavrin0.rtc");
  const std::string nested =
      "{\"tm\":{\"sec\":1,\"nsec\":2},\"data\":10}\n{\"tm\":{\"sec\":3,\"nsec\":4},\"data\":-20}\n"
      "{\"tm\":{\"sec\":5,\"nsec\":6},\"data\":30}\n";
  struct Case {
    std::string format;
    std::string input;
    std::string printed;  // "" for the input itself
  };
  // The text case also has a comment line and an empty line, which inject must skip, so its
  // expected output differs from its input. Its times carry nine decimals: 1.000000002 is 1 s and
  // 2 ns.
  const Case cases[] = {
      {"text", "# recorded\n\n1.000000002 10\n3.000000004 -20\n5.000000006 30\n",
       "1.000000002 10\n3.000000004 -20\n5.000000006 30\n"},
      {"csv", "sec,nsec,data\n1,2,10\n3,4,-20\n5,6,30\n", ""},
      {"json", nested, ""},
      // The flat form of older output is still read; echo prints the
      // nested one, as for every type.
      {"json",
       "{\"sec\":1,\"nsec\":2,\"data\":10}\n{\"sec\":3,\"nsec\":4,\"data\":-20}\n"
       "{\"sec\":5,\"nsec\":6,\"data\":30}\n",
       nested},
  };
  int n = 0;
  for (const Case& c : cases) {
    // Files and output tags are numbered because two cases share the format json and would
    // otherwise write to the same names.
    const std::string file = m_dir.file("samples" + std::to_string(++n) + "." + c.format);
    // The temporary stream is destroyed at the end of this statement, which flushes and closes the
    // file before flowctl opens it.
    std::ofstream(file) << c.input;
    proc::Process& echo =
        startFlowctl({"echo", "Tavrin0.rtc:out", "--count", "3", "--format", c.format,
                      "--subscription", "flush"},
                     "echo-" + std::to_string(n));
    ASSERT_TRUE(waitForConnections("Tavrin0.rtc", "out", 1)) << echo.err();
    const auto inject = flowctl({"inject", "Tavrin0.rtc:in", "--from", file});
    ASSERT_EQ(inject.code, 0) << inject.err;
    ASSERT_EQ(echo.exitCode(), 0) << echo.err();
    EXPECT_EQ(echo.out(), c.printed.empty() ? c.input : c.printed) << c.format;
    // Without this wait, the next case could take the connection of the echo that has just ended
    // for the one it is waiting for, and inject too early.
    ASSERT_TRUE(waitForConnections("Tavrin0.rtc", "out", 0));
  }
}

// Runs the same round trip for structures, numbers, strings and sequences, each through a peer
// started for that type. It then covers the csv form of a structure and the errors for values or
// ports of the wrong type.
TEST_F(FlowctlTest, SamplesOfAnyTypeGoInAsJsonAndComeBackOut) {
  struct Case {
    std::string type;
    std::vector<std::string> values;      // as inject takes them
    std::vector<std::string> data;        // "data" of each echoed sample, in JSON
    std::vector<bool> ownTime;            // the value gave tm {3, 4}
  };
  // Fields left out of a value arrive as zero: {"data":{"y":-1}} comes back with x 0, y -1 and
  // heading 0. A value may be the whole sample, or just its data where that is a plain number or
  // an array, as with "-2.25" and "[7,8]".
  const std::vector<Case> cases{
      {"TimedPose2D",
       {R"({"tm":{"sec":3,"nsec":4},"data":{"x":1,"y":2,"heading":0.5}})", R"({"data":{"y":-1}})"},
       {R"({"x":1,"y":2,"heading":0.5})", R"({"x":0,"y":-1,"heading":0})"},
       {true, false}},
      {"TimedDouble", {R"({"data": 1.5})", "-2.25"}, {"1.5", "-2.25"}, {false, false}},
      {"TimedString", {R"({"data":"hello, world"})"}, {R"("hello, world")"}, {false}},
      // A VALUE that is a JSON array arrives whole.
      {"TimedDoubleSeq", {R"({"tm":{"sec":3,"nsec":4},"data":[1,2.5,-3]})", "[]", "[7,8]"},
       {"[1,2.5,-3]", "[]", "[7,8]"}, {true, false, false}},
  };
  for (const auto& c : cases) {
    const std::string peer = startTypedPeer(c.type);
    proc::Process& echo = startFlowctl({"echo", peer + ":out", "--count",
                                        std::to_string(c.values.size()), "--format", "json",
                                        "--subscription", "flush"},
                                       "echo-" + c.type);
    ASSERT_TRUE(waitForConnections(peer, "out", 1)) << echo.err();
    std::vector<std::string> args{"inject", peer + ":in"};
    args.insert(args.end(), c.values.begin(), c.values.end());
    const auto inject = flowctl(args);
    ASSERT_EQ(inject.code, 0) << c.type << ": " << inject.err;
    ASSERT_EQ(echo.exitCode(), 0) << c.type << ": " << echo.err();
    const auto lines = linesOf(echo.out());
    ASSERT_EQ(lines.size(), c.values.size()) << echo.out();
    for (std::size_t i = 0; i < lines.size(); ++i) {
      const auto got = nlohmann::json::parse(lines[i]);
      // Both sides are compared as parsed JSON, so the order of keys and the way a number is
      // written (0 or 0.0) make no difference.
      EXPECT_EQ(got["data"], nlohmann::json::parse(c.data[i])) << c.type << ": " << lines[i];
      // Values that gave tm must keep it. The others must carry a time above zero, which shows
      // that a stamp was filled in on the way.
      if (c.ownTime[i]) {
        EXPECT_EQ(got["tm"], nlohmann::json::parse(R"({"sec":3,"nsec":4})")) << lines[i];
      } else {
        EXPECT_GT(got["tm"]["sec"].get<long>(), 0) << "stamped when sent: " << lines[i];
      }
    }
    EXPECT_EQ(echo.err(), "") << c.type;
  }

  // csv names the fields by their path, one column each.
  const std::string pose = "TypedPeer0-TimedPose2D.rtc";
  // The peer for this type is still running from the loop above, so its name is reused instead of
  // starting a second one.
  proc::Process& csv = startFlowctl(
      {"echo", pose + ":out", "--once", "--format", "csv", "--subscription", "flush"}, "csv");
  ASSERT_TRUE(waitForConnections(pose, "out", 1)) << csv.err();
  ASSERT_EQ(flowctl({"inject", pose + ":in", R"({"tm":{"sec":8,"nsec":9},"data":{"heading":2}})"}).code, 0);
  ASSERT_EQ(csv.exitCode(), 0) << csv.err();
  // The header here is made of field paths, unlike the "sec,nsec,data" that csvData() insists on,
  // so the lines are compared directly. Only heading was given, so x and y print as 0.0.
  EXPECT_EQ(linesOf(csv.out()),
            (std::vector<std::string>{"tm.sec,tm.nsec,data.x,data.y,data.heading", "8,9,0.0,0.0,2.0"}));

  // What does not fit the type, and ports of different types, are one line
  // naming what was wrong.
  struct Bad {
    std::vector<std::string> args;
    int code;
    std::vector<std::string> mentions;
  };
  // Status 2 is for a value that does not fit the port's type, and 1 is for a connection ruled out
  // by the types of the ports. The --count row gives no value: that works for the TimedLong port
  // in the hz test, but here it is an error naming the type.
  const std::vector<Bad> bad{
      {{"inject", pose + ":in", R"({"data":{"x":"one"}})"}, 2, {"field 'data.x'", "expected double"}},
      {{"inject", pose + ":in", R"({"data":5})"}, 2, {"field 'data'", "Pose2D"}},
      {{"inject", pose + ":in", R"({"dat":{}})"}, 2, {"field 'dat'", "TimedPose2D"}},
      {{"inject", pose + ":in", "--count", "2"}, 2, {"TimedPose2D"}},
      {{"connect", "TypedPeer0-TimedDouble.rtc:out", pose + ":in"}, 1, {"TimedDouble", "TimedPose2D"}},
      // The port itself refuses a connection that names another type.
      {{"connect", pose + ":in", "--bare", "--property", "dataport.data_type=TimedDouble"}, 1,
       {"TimedDouble", "TimedPose2D"}},
  };
  for (const auto& b : bad) {
    const auto r = flowctl(b.args);
    EXPECT_EQ(r.code, b.code) << b.args[0] << ": " << r.err;
    EXPECT_EQ(linesOf(r.err).size(), 1u) << r.err;
    for (const auto& m : b.mentions) EXPECT_NE(r.err.find(m), std::string::npos) << r.err;
  }
  // A refused inject or connect must not leave a half-made connection on either port.
  EXPECT_TRUE(connectionIds(pose, "in").empty());
  EXPECT_TRUE(connectionIds(pose, "out").empty());
}

// Follows one connection through its whole life: made, seen from both ends, used, shown, ended,
// and ended a second time.
TEST_F(FlowctlTest, ConnectAndDisconnectRoundTripLeavesNoConnection) {
  startComponent("Tavrin0.rtc");
  startComponent("Tavrin1.rtc");
  // The in-port first: the tool puts the out-port first itself.
  const auto connect = flowctl({"connect", "Tavrin1.rtc:in", "Tavrin0.rtc:out"});
  ASSERT_EQ(connect.code, 0) << connect.err;
  const auto out = linesOf(connect.out);
  ASSERT_EQ(out.size(), 1u) << connect.out;
  // connect prints the connection id as its one line of output. The same id must appear at both
  // ports, and it is what disconnect takes further down.
  const std::string id = out[0];
  EXPECT_EQ(connectionIds("Tavrin0.rtc", "out"), std::vector<std::string>{id});
  EXPECT_EQ(connectionIds("Tavrin1.rtc", "in"), std::vector<std::string>{id});

  // Samples go Tavrin0 -> Tavrin1 over it.
  proc::Process& echo =
      startFlowctl({"echo", "Tavrin1.rtc:out", "--count", "3", "--format", "csv",
                    "--subscription", "flush"},
                   "echo");
  ASSERT_TRUE(waitForConnections("Tavrin1.rtc", "out", 1)) << echo.err();
  ASSERT_EQ(flowctl({"inject", "Tavrin0.rtc:in", "4", "5", "6"}).code, 0);
  ASSERT_EQ(echo.exitCode(), 0) << echo.err();
  EXPECT_EQ(csvData(echo.out()), (std::vector<long>{4, 5, 6}));

  const auto show = flowctl({"show", "Tavrin0.rtc:out", "--format", "json"});
  ASSERT_EQ(show.code, 0) << show.err;
  const auto tree = nlohmann::json::parse(show.out);
  ASSERT_EQ(tree["connections"].size(), 1u);
  EXPECT_EQ(tree["connections"][0]["id"], id);
  // The ports appear under the names from their own profiles, Tavrin0.out and not Tavrin0.rtc:out.
  // The out-port comes first although the command named the in-port first.
  EXPECT_EQ(tree["connections"][0]["ports"],
            (nlohmann::json{"Tavrin0.out", "Tavrin1.in"}));

  const auto disconnect = flowctl({"disconnect", "Tavrin0.rtc:out", id});
  EXPECT_EQ(disconnect.code, 0) << disconnect.err;
  // Joining the two outputs checks both at once: a successful disconnect prints nothing.
  EXPECT_EQ(disconnect.out + disconnect.err, "");
  EXPECT_TRUE(connectionIds("Tavrin0.rtc", "out").empty());
  EXPECT_TRUE(connectionIds("Tavrin1.rtc", "in").empty());

  // The id is no longer known to the port, so the port answers BAD_PARAMETER, which the tool
  // reports with status 1.
  const auto again = flowctl({"disconnect", "Tavrin0.rtc:out", id});
  EXPECT_EQ(again.code, 1);
  EXPECT_NE(again.err.find("BAD_PARAMETER"), std::string::npos) << again.err;
}

// Covers connections in which flowctl deals with one port and the other side is just an object
// reference. One port publishes a reference, and the other is then told to push to it or pull from
// it.
TEST_F(FlowctlTest, BareConnectionsServePeersWithoutPorts) {
  startComponent("Tavrin0.rtc");
  startComponent("Tavrin1.rtc");

  // Tavrin1's in-port as a bare InPortAny, and Tavrin0's out-port pushing
  // into it through --inport-ref.
  const auto bare = flowctl({"connect", "Tavrin1.rtc:in", "--bare"});
  ASSERT_EQ(bare.code, 0) << bare.err;
  // With --bare the reference is the last line on standard output and the connection id the last
  // line on standard error, so the reference can be captured by itself.
  const std::string ior = linesOf(bare.out).back();
  ASSERT_EQ(ior.rfind("IOR:", 0), 0u) << bare.out;
  const std::string bareId = linesOf(bare.err).back();
  EXPECT_EQ(connectionIds("Tavrin1.rtc", "in"), std::vector<std::string>{bareId});
  CORBA::Object_var obj = orbtest::orb()->string_to_object(ior.c_str());
  // _narrow gives nil when the object does not support the interface, so a result that is not nil
  // shows the reference leads to a live InPortAny.
  RTC::InPortAny_var published = RTC::InPortAny::_narrow(obj);
  EXPECT_FALSE(CORBA::is_nil(published));

  // From here samples injected into Tavrin0 leave its out-port, enter Tavrin1 through the
  // published reference and leave Tavrin1's out-port, where echo sees them. Neither port was given
  // the address of the other.
  const auto push = flowctl({"connect", "Tavrin0.rtc:out", "--inport-ref", ior});
  ASSERT_EQ(push.code, 0) << push.err;
  proc::Process& echo =
      startFlowctl({"echo", "Tavrin1.rtc:out", "--count", "2", "--format", "csv",
                    "--subscription", "flush"},
                   "echo");
  ASSERT_TRUE(waitForConnections("Tavrin1.rtc", "out", 1)) << echo.err();
  ASSERT_EQ(flowctl({"inject", "Tavrin0.rtc:in", "8", "9"}).code, 0);
  ASSERT_EQ(echo.exitCode(), 0) << echo.err();
  EXPECT_EQ(csvData(echo.out()), (std::vector<long>{8, 9}));

  // An out-port's bare connection publishes its OutPortAny, which an
  // in-port can be told to pull from.
  const auto outBare = flowctl({"connect", "Tavrin0.rtc:out", "--bare"});
  ASSERT_EQ(outBare.code, 0) << outBare.err;
  const std::string outIor = linesOf(outBare.out).back();
  CORBA::Object_var outObj = orbtest::orb()->string_to_object(outIor.c_str());
  EXPECT_FALSE(CORBA::is_nil(RTC::OutPortAny_var(RTC::OutPortAny::_narrow(outObj))));
  const auto pull = flowctl({"connect", "Tavrin1.rtc:in", "--outport-ref", outIor, "--rate", "5"});
  ASSERT_EQ(pull.code, 0) << pull.err;
  // The two are the bare connection made first and the pulling one made just now.
  EXPECT_EQ(connectionIds("Tavrin1.rtc", "in").size(), 2u);

  for (const auto& p : {std::pair<std::string, std::string>{"Tavrin0.rtc", "out"},
                        {"Tavrin1.rtc", "in"}}) {
    // Each of the two ports holds two connections by now, made in different ways. --all has to end
    // both of them in one run.
    const auto all = flowctl({"disconnect", p.first + ":" + p.second, "--all"});
    EXPECT_EQ(all.code, 0) << all.err;
    EXPECT_TRUE(connectionIds(p.first, p.second).empty()) << p.first << ":" << p.second;
  }
}

// Checks which interface type connect picks, that it says so on standard error when it made the
// choice, and that the connection then carries samples.
TEST_F(FlowctlTest, ConnectTakesTheFastestInterfaceBothPortsServe) {
  startComponent("Tavrin0.rtc");
  startComponent("Tavrin1.rtc");
  struct Case {
    std::vector<std::string> extra;
    std::string interfaceType;  // what the connection must carry
    std::string inportKey;      // where the in-port's reference must be
    std::string said;           // the line on standard error ("" none)
    bool everySample;           // Flush: every injected sample arrives
  };
  // When the type is named through --property, nothing is printed. Otherwise the line gives the
  // choice and its reason: SHM with the default settings, and CORBA_Any for a New subscription,
  // which the batch interface does not carry.
  const std::vector<Case> cases{
      // Both components run on this host as this user.
      {{}, "SHM", "dataport.shm.segment_ref",
       "flowctl: interface type SHM (both ports serve it, on one host as one user)\n", true},
      {{"--property", "dataport.interface_type=CORBA_Any_Batch"}, "CORBA_Any_Batch",
       "dataport.corba_any_batch.inport_ref", "", true},
      {{"--property", "dataport.interface_type=CORBA_Any"}, "CORBA_Any",
       "dataport.corba_any.inport_ref", "", true},
      {{"--subscription", "new"}, "CORBA_Any", "dataport.corba_any.inport_ref",
       "flowctl: interface type CORBA_Any (CORBA_Any_Batch carries Flush subscriptions only)\n",
       false},
  };
  // Each case that sends samples has its own numbers, 100 to 102, then 110 to 112, then 120 to
  // 122, so a sample left over from an earlier connection would show up as a mismatch.
  long next = 100;
  for (const auto& c : cases) {
    std::vector<std::string> args{"connect", "Tavrin0.rtc:out", "Tavrin1.rtc:in"};
    args.insert(args.end(), c.extra.begin(), c.extra.end());
    const auto connect = flowctl(args);
    ASSERT_EQ(connect.code, 0) << c.interfaceType << ": " << connect.err;
    EXPECT_EQ(connect.err, c.said);
    const std::string id = linesOf(connect.out).at(0);
    const SDOPackage::NVList props = connectionProperties("Tavrin0.rtc", "out", id);
    EXPECT_EQ(NVUtil::toString(props, "dataport.interface_type"), c.interfaceType);
    // find_index gives a negative number when the key is absent. The key is different for each
    // interface type, so its presence shows that the in-port really supplied a reference of that
    // type.
    EXPECT_GE(NVUtil::find_index(props, c.inportKey.c_str()), 0) << c.interfaceType;

    // A New subscription may skip samples, so an exact comparison of what arrives would not be a
    // fair test for that case.
    if (c.everySample) {
      proc::Process& echo =
          startFlowctl({"echo", "Tavrin1.rtc:out", "--count", "3", "--format", "csv",
                        "--subscription", "flush"},
                       "echo-" + c.interfaceType);
      ASSERT_TRUE(waitForConnections("Tavrin1.rtc", "out", 1)) << echo.err();
      const std::vector<long> sent{next, next + 1, next + 2};
      next += 10;
      ASSERT_EQ(flowctl({"inject", "Tavrin0.rtc:in", std::to_string(sent[0]),
                         std::to_string(sent[1]), std::to_string(sent[2])})
                    .code,
                0);
      ASSERT_EQ(echo.exitCode(), 0) << echo.err();
      EXPECT_EQ(csvData(echo.out()), sent) << c.interfaceType;
    }
    ASSERT_EQ(flowctl({"disconnect", "Tavrin0.rtc:out", id}).code, 0);
    // The connection was ended at the out-port. Waiting for the in-port to drop it as well makes
    // every case start from no connection at all.
    ASSERT_TRUE(waitForConnections("Tavrin1.rtc", "in", 0));
  }
}

// Uses the batch interface with references handed over by hand: first one that cannot take
// batches, then one published by an in-port that can.
TEST_F(FlowctlTest, BatchInportRefsMustServeBatches) {
  startComponent("Tavrin0.rtc");
  startComponent("Tavrin1.rtc");
  const std::vector<std::string> batch{"--property", "dataport.interface_type=CORBA_Any_Batch"};

  // A peer that takes one sample a call only is refused, naming why.
  auto* plain = new fault::RecordingSink;
  // object_to_string returns a string that the caller must free, which the String_var does.
  CORBA::String_var plainIor = orbtest::orb()->object_to_string(plain->ref());
  std::vector<std::string> args{"connect", "Tavrin0.rtc:out", "--inport-ref", plainIor.in()};
  args.insert(args.end(), batch.begin(), batch.end());
  const auto refused = flowctl(args);
  // The sink stays in place until the tool has ended, because the reference passed to connect
  // leads to it. It is retired before the checks, so a failing one cannot skip this step.
  fault::RecordingSink::retire(plain);
  EXPECT_EQ(refused.code, 1) << refused.err;
  EXPECT_EQ(linesOf(refused.err).size(), 1u) << refused.err;
  EXPECT_EQ(refused.err.rfind("flowctl: Tavrin0.rtc:out refused the connection", 0), 0u)
      << refused.err;
  EXPECT_NE(refused.err.find("CORBA_Any_Batch"), std::string::npos) << refused.err;
  EXPECT_EQ(refused.out, "");
  // The refusal must leave nothing behind on the out-port.
  EXPECT_TRUE(connectionIds("Tavrin0.rtc", "out").empty());

  // What an in-port publishes for a bare batch connection serves batches,
  // and an out-port pushes every sample into it.
  args = {"connect", "Tavrin1.rtc:in", "--bare"};
  args.insert(args.end(), batch.begin(), batch.end());
  const auto bare = flowctl(args);
  ASSERT_EQ(bare.code, 0) << bare.err;
  const std::string ior = linesOf(bare.out).back();
  const std::string bareId = linesOf(bare.err).back();
  CORBA::Object_var obj = orbtest::orb()->string_to_object(ior.c_str());
  // The narrow to InPortAnyBatch is the real check, as it asks the object for the interface. The
  // property read afterwards shows merely what the port recorded.
  EXPECT_FALSE(CORBA::is_nil(RTC::InPortAnyBatch_var(RTC::InPortAnyBatch::_narrow(obj))));
  const SDOPackage::NVList bareProps = connectionProperties("Tavrin1.rtc", "in", bareId);
  EXPECT_EQ(NVUtil::toString(bareProps, "dataport.interface_type"), "CORBA_Any_Batch");

  args = {"connect", "Tavrin0.rtc:out", "--inport-ref", ior};
  args.insert(args.end(), batch.begin(), batch.end());
  const auto push = flowctl(args);
  ASSERT_EQ(push.code, 0) << push.err;
  const std::string pushId = linesOf(push.out).at(0);
  const SDOPackage::NVList pushProps = connectionProperties("Tavrin0.rtc", "out", pushId);
  // The given reference must be stored under the batch key and not under the key for single
  // samples. A negative index means the key is absent.
  EXPECT_GE(NVUtil::find_index(pushProps, "dataport.corba_any_batch.inport_ref"), 0);
  EXPECT_LT(NVUtil::find_index(pushProps, "dataport.corba_any.inport_ref"), 0);

  proc::Process& echo = startFlowctl(
      {"echo", "Tavrin1.rtc:out", "--count", "2", "--format", "csv", "--subscription", "flush"},
      "echo");
  ASSERT_TRUE(waitForConnections("Tavrin1.rtc", "out", 1)) << echo.err();
  ASSERT_EQ(flowctl({"inject", "Tavrin0.rtc:in", "21", "22"}).code, 0);
  ASSERT_EQ(echo.exitCode(), 0) << echo.err();
  EXPECT_EQ(csvData(echo.out()), (std::vector<long>{21, 22}));
}

// Takes the source away from a running echo and hz in three ways. In each case the tool has to end
// by itself with status 1 and one line that names the source and the reason.
TEST_F(FlowctlTest, EchoAndHzEndWhenTheirSourceGoes) {
  struct Case {
    std::string what;
    std::function<void(proc::Process&)> end;   // takes the source away
    std::vector<std::string> said;             // one of these must be in the line
  };
  // On SIGTERM either wording is accepted. After SIGKILL the source must be reported as gone, and
  // after a disconnect from outside the report must speak of the connection instead.
  const std::vector<std::string> either{"is gone (", "disconnected the connection"};
  const std::vector<Case> cases{
      {"SIGTERM", [](proc::Process& c) { c.signal(SIGTERM); }, either},
      {"SIGKILL", [](proc::Process& c) { c.signal(SIGKILL); }, {"is gone ("}},
      {"disconnect --all",
       [this](proc::Process&) {
         EXPECT_EQ(flowctl({"disconnect", "Tavrin0.rtc:out", "--all"}).code, 0);
       },
       {"disconnected the connection"}},
  };
  for (const auto& c : cases) {
    for (const std::string tool : {"echo", "hz"}) {
      // c is a reference into the vector, so the difference of the addresses is the index of the
      // case. It gives tags such as echo-0 and hz-2, which keep the output files of the six rounds
      // apart.
      const std::string tag = tool + "-" + std::to_string(&c - cases.data());
      // A killed source leaves a stale binding, which the next one replaces.
      proc::Process& source = startComponent("Tavrin0.rtc");
      proc::Process& watcher = startFlowctl({tool, "Tavrin0.rtc:out"}, tag);
      ASSERT_TRUE(waitForConnections("Tavrin0.rtc", "out", 1)) << watcher.err();
      c.end(source);
      // Bounded so that a tool that never notices fails instead of hanging.
      const auto code = watcher.exitCode(std::chrono::seconds(10));
      ASSERT_TRUE(code.has_value()) << tool << " did not notice " << c.what;
      EXPECT_EQ(*code, 1) << tool << " " << c.what;
      const std::string err = watcher.err();
      EXPECT_EQ(linesOf(err).size(), 1u) << tool << " " << c.what << ": " << err;
      // The line has to begin with the address as the user typed it, followed by the reason.
      EXPECT_EQ(err.rfind("flowctl: source Tavrin0.rtc:out ", 0), 0u) << err;
      EXPECT_TRUE(std::any_of(c.said.begin(), c.said.end(),
                              [&](const std::string& s) { return err.find(s) != std::string::npos; }))
          << tool << " " << c.what << ": " << err;
      // In the disconnect case the component is still running and bound. It has to end before the
      // next round starts another one under the same name.
      source.kill();
    }
  }
}

// Checks the profile text, then uses the references that show prints as addresses in their own
// right, for a port and for a component.
TEST_F(FlowctlTest, ShowPrintsProfilesAndReferencesAsIors) {
  startComponent("Tavrin0.rtc");
  const auto text = flowctl({"show", "Tavrin0.rtc"});
  ASSERT_EQ(text.code, 0) << text.err;
  const auto lines = linesOf(text.out);
  // Whole lines are compared, indentation included. Searching the text instead would let a longer
  // value that merely starts with the expected one pass.
  for (const std::string expected :
       {"instance_name: Tavrin0", "type_name: Tavrin", "vendor: Halvic", "  lang_type: compile",
        "  - name: in", "      port.port_type: DataInPort", "  - name: out"})
    EXPECT_NE(std::find(lines.begin(), lines.end(), expected), lines.end())
        << "no line '" << expected << "' in\n" << text.out;

  const auto bare = flowctl({"connect", "Tavrin0.rtc:in", "--bare"});
  ASSERT_EQ(bare.code, 0) << bare.err;
  const auto json = flowctl({"show", "Tavrin0.rtc:in", "--format", "json", "--ior"});
  ASSERT_EQ(json.code, 0) << json.err;
  const auto tree = nlohmann::json::parse(json.out);
  ASSERT_EQ(tree["connections"].size(), 1u);
  const std::string ref =
      tree["connections"][0]["properties"]["dataport.corba_any.inport_ref"];
  // The reference stored in the port's connection must be the very string that connect --bare
  // printed.
  EXPECT_EQ(ref, linesOf(bare.out).back());
  ASSERT_EQ(flowctl({"disconnect", "Tavrin0.rtc:in", "--all"}).code, 0);

  // The references show prints are addresses of their own, good without
  // any naming service.
  const std::string noNaming = "127.0.0.1:" + std::to_string(proc::freePort());
  // Taken from the --ior output above. The run that uses it names a naming service address where
  // nothing listens, so its success shows that the reference alone was enough.
  const std::string portIor = tree["ior"];
  const auto byPort = proc::run(
      {proc::binDir() + "/flowctl", "--naming", noNaming, "show", portIor, "--format", "json"}, m_dir);
  ASSERT_EQ(byPort.code, 0) << byPort.err;
  EXPECT_EQ(nlohmann::json::parse(byPort.out)["name"], "in");
  // Without --ior no reference is printed.
  EXPECT_EQ(text.out.find("IOR:"), std::string::npos);
  EXPECT_EQ(flowctl({"show", "Tavrin0.rtc", "--format", "json"}).out.find("IOR:"), std::string::npos);
  const auto component =
      nlohmann::json::parse(flowctl({"show", "Tavrin0.rtc", "--format", "json", "--ior"}).out);
  // A port is addressed through a component's reference by appending ":out". The reference itself
  // begins with "IOR:", so the address contains two colons and the last one separates the port.
  const std::string componentIor = component["ior"];
  const auto byComponent = proc::run(
      {proc::binDir() + "/flowctl", "--naming", noNaming, "show", componentIor + ":out",
       "--format", "json"}, m_dir);
  ASSERT_EQ(byComponent.code, 0) << byComponent.err;
  EXPECT_EQ(nlohmann::json::parse(byComponent.out)["name"], "out");
}



// Looks at one connection before and after its peer is killed. The connection stays listed in both
// stages; what changes is its state, how its peer is named and the gone flag.
TEST_F(FlowctlTest, ShowNamesPeersWithTheirHealthAndAPeerThatIsGone) {
  startComponent("Tavrin0.rtc");
  proc::Process& peer = startComponent("Tavrin1.rtc");
  const auto connected =
      flowctl({"connect", "Tavrin0.rtc:out", "Tavrin1.rtc:in", "--subscription", "new"});
  ASSERT_EQ(connected.code, 0) << connected.err;
  ASSERT_EQ(flowctl({"inject", "Tavrin0.rtc:in", "1", "2", "3"}).code, 0);
  // The component's profile names no process: the peer is named without.
  const std::string peerText = "Tavrin1.rtc:in on 127.0.0.1";

  // One row per stage: after the peer was killed the connection stays,
  // and says that its peer is gone.
  const struct {
    const char* stage;
    bool killPeer;
    std::string peerLine;
    std::string stateLine;
  } stages[] = {
      {"live", false, "    peers: " + peerText, "    state: live"},
      {"killed", true, "    peers: a port on 127.0.0.1", "    state: peer gone, last served "},
  };
  for (const auto& stage : stages) {
    SCOPED_TRACE(stage.stage);
    if (stage.killPeer) {
      peer.kill();
      // A push to the dead peer fails and marks the connection.
      ASSERT_EQ(flowctl({"inject", "Tavrin0.rtc:in", "4"}).code, 0);
    }
    std::string text;
    // The state may change a little after inject has returned, so show is run again until the line
    // appears. The last output is kept in text for the checks below and for the failure message.
    ASSERT_TRUE(proc::waitUntil([&] {
      text = flowctl({"show", "Tavrin0.rtc:out"}).out;
      return text.find(stage.stateLine) != std::string::npos;
    })) << text;
    const auto lines = linesOf(text);
    EXPECT_NE(std::find(lines.begin(), lines.end(), stage.peerLine), lines.end()) << text;
    EXPECT_EQ(text.find("IOR:"), std::string::npos) << text;

    const auto json = flowctl({"show", "Tavrin0.rtc:out", "--format", "json"});
    ASSERT_EQ(json.code, 0) << json.err;
    const auto tree = nlohmann::json::parse(json.out);
    ASSERT_EQ(tree["connections"].size(), 1u);
    const auto& c = tree["connections"][0];
    // Checks that every counter is present, even those that do not apply at this stage, so that a
    // reader of the JSON can count on the same keys for a live connection and a broken one.
    for (const char* key : {"state", "sent", "failed_calls", "may_be_lost", "skipped.backing_off",
                            "dropped.queue_full", "dropped.failed", "dropped.loop",
                            "dropped.stopped", "queued", "last_error", "last_error_time",
                            "last_success_time"})
      EXPECT_TRUE(c["health"].contains(std::string("connector.stats.") + key)) << key;
    // The counters are strings in the JSON, hence the comparison with "0" and not with a number.
    // Samples were injected before the first stage, so some must have been sent.
    EXPECT_NE(c["health"]["connector.stats.sent"], "0");
    ASSERT_EQ(c["peers"].size(), 1u);
    EXPECT_EQ(c["peers"][0]["gone"], stage.killPeer);
    EXPECT_EQ(c["peers"][0]["host"], "127.0.0.1");
    if (!stage.killPeer) {
      EXPECT_EQ(c["peers"][0]["component"], "Tavrin1.rtc");
      EXPECT_EQ(c["peers"][0]["port"], "in");
      EXPECT_FALSE(c["peers"][0].contains("pid"));
    }
  }
}

// The graph's DOT, read back as nodes (name and ports) and edges.
struct Dot {
  // Maps a component's name to the set of its port names; the order in which the graph lists them
  // is lost on purpose.
  std::map<std::string, std::set<std::string>> nodes;
  std::vector<std::vector<std::string>> edges;  // from, to, label lines...
};
// Reads line by line the two shapes that matter, nodes and edges. A line that fits neither
// pattern, such as the opening digraph line, is passed over without complaint, so the caller has
// to check the number of nodes and edges.
Dot parseDot(const std::string& text) {
  Dot dot;
  // Matches a quoted name followed directly by its label. An edge line has a colon and a port
  // after the first name, so it cannot match here, and trying this pattern first is harmless.
  const std::regex node(R"re(^\s*"([^"]+)" \[label="(.*)"\];$)re");
  // Takes the visible text after a field's tag, up to the next bar or closing brace: from
  // "<p_in>in" it takes "in".
  const std::regex field(R"re(<[^>]+>([^|}]+))re");
  // The groups are the source node, its port tag, the target node, its port tag and the label.
  // Other attributes may stand before the label, but the label must come last.
  const std::regex edge(R"re(^\s*"([^"]+)":(\w+) -> "([^"]+)":(\w+) \[.*label="([^"]*)"\];$)re");
  for (const std::string& line : linesOf(text)) {
    std::smatch m;
    if (std::regex_match(line, m, node)) {
      auto& ports = dot.nodes[m[1]];
      // The iterator below refers to the characters it searches, so the label is copied into a
      // string that outlives the loop.
      const std::string fields = m[2];
      for (auto it = std::sregex_iterator(fields.begin(), fields.end(), field);
           it != std::sregex_iterator(); ++it)
        ports.insert((*it)[1]);
    } else if (std::regex_match(line, m, edge)) {
      std::vector<std::string> e{m[1].str() + ":" + m[2].str(), m[3].str() + ":" + m[4].str()};
      std::string label = m[5];
      // Splits the label at each backslash followed by the letter n, the two characters that DOT
      // uses for a line break; at + 2 skips both. The label "CORBA_Any\nPeriodic 20 Hz\nlive"
      // gives three entries after the two ends, five in all.
      for (std::size_t at; (at = label.find("\\n")) != std::string::npos;) {
        e.push_back(label.substr(0, at));
        label.erase(0, at + 2);
      }
      e.push_back(label);
      dot.edges.push_back(e);
    }
  }
  return dot;
}

TEST_F(FlowctlTest, GraphDrawsComponentsAsNodesAndConnectionsAsEdges) {
  startComponent("Tavrin0.rtc");
  startComponent("Tavrin1.rtc");
  // The in-port is named first on purpose, to show that the arrow follows the flow of data and not
  // the order of the arguments.
  ASSERT_EQ(flowctl({"connect", "Tavrin1.rtc:in", "Tavrin0.rtc:out", "--subscription",
                     "periodic", "--rate", "20"}).code, 0);
  const auto r = flowctl({"graph"});
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.out.rfind("digraph", 0), 0u) << r.out;
  const Dot dot = parseDot(r.out);
  const std::set<std::string> ports{"in", "out"};
  EXPECT_EQ(dot.nodes, (std::map<std::string, std::set<std::string>>{
                           {"Tavrin0.rtc", ports}, {"Tavrin1.rtc", ports}}))
      << r.out;
  // From the out-port to the in-port whichever order connect was given.
  ASSERT_EQ(dot.edges.size(), 1u) << r.out;
  const auto& e = dot.edges[0];
  ASSERT_EQ(e.size(), 5u) << r.out;
  EXPECT_EQ(e[0], "Tavrin0.rtc:p_out");
  EXPECT_EQ(e[1], "Tavrin1.rtc:p_in");
  // A Periodic subscription is not a Flush one, so the batch interface does not apply and the edge
  // shows CORBA_Any.
  EXPECT_EQ(e[2], "CORBA_Any");
  EXPECT_EQ(e[3], "Periodic 20 Hz");
  EXPECT_EQ(e[4], "live");

  // A file name ending in .txt is refused as a bad invocation, with status 2.
  const auto bad = flowctl({"graph", "-o", m_dir.file("graph.txt")});
  EXPECT_EQ(bad.code, 2);
  EXPECT_EQ(linesOf(bad.err).size(), 1u) << bad.err;
  // Drawing is checked just where Graphviz is installed at this path; elsewhere this part is
  // skipped and the test still passes.
  if (access("/usr/bin/dot", X_OK) == 0) {
    const std::string svg = m_dir.file("graph.svg");
    ASSERT_EQ(flowctl({"graph", "-o", svg}).code, 0);
    std::ifstream in(svg);
    // The extra parentheses around the first iterator keep the compiler from reading this line as
    // the declaration of a function.
    const std::string drawn((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_NE(drawn.find("<svg"), std::string::npos);
    EXPECT_NE(drawn.find("Tavrin1.rtc"), std::string::npos);
  }
}

// Tries variants of a connection that exists already, to see which count as the same one, and then
// ends connections by naming the peer instead of an id.
TEST_F(FlowctlTest, AnIdenticalConnectionIsRefusedAndPeersEndConnectionsByAddress) {
  startComponent("Tavrin0.rtc");
  startComponent("Tavrin1.rtc");
  const auto first = flowctl({"connect", "Tavrin0.rtc:out", "Tavrin1.rtc:in"});
  ASSERT_EQ(first.code, 0) << first.err;
  const std::string id = linesOf(first.out).back();
  // The settings it was given read as a list, not as one string with
  // escaped line ends.
  const auto shown = flowctl({"show", "Tavrin0.rtc:out"});
  EXPECT_NE(shown.out.find("      connector.given_settings: dataport.data_type=TimedLong, "
                           "dataport.dataflow_type=Push, dataport.interface_type=SHM, "
                           "dataport.subscription_type=Flush\n"),
            std::string::npos)
      << shown.out;
  EXPECT_EQ(shown.out.find("\\n"), std::string::npos) << shown.out;
  // Same ports and settings, in either order: refused, naming the one
  // there. A different setting makes a different connection.
  const struct {
    std::vector<std::string> args;
    int code;
  } cases[] = {
      {{"connect", "Tavrin0.rtc:out", "Tavrin1.rtc:in"}, 1},
      {{"connect", "Tavrin1.rtc:in", "Tavrin0.rtc:out"}, 1},
      // Compared as they take effect: the default named, in any case.
      {{"connect", "Tavrin0.rtc:out", "Tavrin1.rtc:in", "--subscription", "Flush"}, 1},
      {{"connect", "Tavrin0.rtc:out", "Tavrin1.rtc:in", "--property",
        "dataport.peer_loss_timeout=30000"}, 1},
      {{"connect", "Tavrin0.rtc:out", "Tavrin1.rtc:in", "--property",
        "dataport.interface_type=shm"}, 1},
      {{"connect", "Tavrin0.rtc:out", "Tavrin1.rtc:in", "--subscription", "new"}, 0},
  };
  // The rows run in order against the same two ports. The refused ones must leave nothing behind,
  // so the last row, with its New subscription, adds the second connection, and the count below is
  // 2.
  for (const auto& c : cases) {
    const auto r = flowctl(c.args);
    EXPECT_EQ(r.code, c.code) << r.err;
    if (c.code != 0) {
      // The message must carry the id of the first connection, so that the user can find the one
      // that is in the way.
      EXPECT_NE(r.err.find("an identical connection exists already: " + id), std::string::npos)
          << r.err;
    }
  }
  EXPECT_EQ(connectionIds("Tavrin1.rtc", "in").size(), 2u);
  // A misspelled setting is refused before anything is asked of a port,
  // not taken for another connection.
  const auto typo = flowctl({"connect", "Tavrin0.rtc:out", "Tavrin1.rtc:in", "--property",
                             "dataport.subscriptiontype=New"});
  EXPECT_EQ(typo.code, 2);
  EXPECT_EQ(typo.err, "flowctl: --property: unknown connection property "
                      "'dataport.subscriptiontype' (did you mean dataport.subscription_type?)\n");
  EXPECT_EQ(connectionIds("Tavrin1.rtc", "in").size(), 2u);

  // Both ports exist but are not connected to each other, so this is status 1, with a message
  // naming the peer that was asked for.
  const auto none = flowctl({"disconnect", "Tavrin0.rtc:out", "Tavrin0.rtc:in"});
  EXPECT_EQ(none.code, 1);
  EXPECT_NE(none.err.find("no connection with Tavrin0.rtc:in"), std::string::npos) << none.err;
  // Naming the peer ends every connection the two ports share, here the Flush one and the New one,
  // in a single run.
  const auto byPeer = flowctl({"disconnect", "Tavrin0.rtc:out", "Tavrin1.rtc:in"});
  EXPECT_EQ(byPeer.code, 0) << byPeer.err;
  EXPECT_TRUE(connectionIds("Tavrin0.rtc", "out").empty());
  EXPECT_TRUE(waitForConnections("Tavrin1.rtc", "in", 0));
}

// The README writes subscriptions as the runtime does (Flush); the
// options take them in any case, for every command that has one.
TEST_F(FlowctlTest, SubscriptionsAreTakenInAnyCase) {
  startComponent("Tavrin0.rtc");
  startComponent("Tavrin1.rtc");
  const std::pair<std::string, std::string> forms[] = {
      {"Flush", "Flush"}, {"FLUSH", "Flush"}, {"flush", "Flush"},
      {"New", "New"},     {"nEw", "New"},     {"PERIODIC", "Periodic"}};
  for (const auto& [given, canonical] : forms) {
    const auto r = flowctl({"connect", "Tavrin0.rtc:out", "Tavrin1.rtc:in", "--subscription", given});
    ASSERT_EQ(r.code, 0) << given << ": " << r.err;
    const std::string id = linesOf(r.out).back();
    // The value is read back from the port, so the check covers what the connection really holds:
    // however it was typed, it is stored in its canonical spelling.
    EXPECT_EQ(NVUtil::toString(connectionProperties("Tavrin0.rtc", "out", id),
                               "dataport.subscription_type"),
              canonical)
        << given;
    // Needed between the forms: the first three all mean Flush, and a second connection with the
    // same settings would be refused as identical.
    ASSERT_EQ(flowctl({"disconnect", "Tavrin0.rtc:out", id}).code, 0);
  }
  // echo, as one more command with the option.
  const auto echo = flowctl({"--timeout", "500", "echo", "Tavrin0.rtc:out", "--subscription", "NEW",
                             "--once", "--pull"});
  // The value passes and the combination with --pull is what fails. If NEW had been rejected for
  // its spelling, the message would hold the list of choices that the last check looks for.
  EXPECT_EQ(echo.code, 2) << "refused for --pull, not for the case: " << echo.err;
  EXPECT_NE(echo.err.find("--subscription"), std::string::npos) << echo.err;
  EXPECT_EQ(echo.err.find("not in {"), std::string::npos) << echo.err;
}

TEST_F(FlowctlTest, NamingFromTheEnvironmentInstanceNamesAndVersion) {
  // Handed to /usr/bin/env in front of a command, this sets the variable for that child process
  // and leaves the environment of the test program alone.
  const std::string env = "TAVRIN_NAMING=" + m_naming.address();
  // TavrinComp finds the naming service through the environment, under
  // the instance name asked for.
  m_components.emplace_back(
      std::vector<std::string>{"/usr/bin/env", env, proc::binDir() + "/TavrinComp",
                               "--instance-name", "Mixer_1"},
      m_dir.file("mixer.out"), m_dir.file("mixer.err"));
  ASSERT_TRUE(waitUntilBound("Mixer_1.rtc")) << m_components.back().err();

  const std::string unused = "127.0.0.1:" + std::to_string(proc::freePort());
  // The second row shows the precedence: the environment points at an address where nothing
  // listens and --naming at the real service, and the listing works. The third row drops --naming
  // and fails, which proves that the environment was in use. The rows with status 2 are names or
  // addresses rejected as malformed.
  const struct {
    std::vector<std::string> argv;
    int code;
    std::string out;  // a line that must be printed
  } cases[] = {
      // flowctl takes the environment's naming service, --naming first.
      {{"/usr/bin/env", env, proc::binDir() + "/flowctl", "list"}, 0, "Mixer_1.rtc"},
      {{"/usr/bin/env", "TAVRIN_NAMING=" + unused, proc::binDir() + "/flowctl", "--naming",
        m_naming.address(), "list"}, 0, "Mixer_1.rtc"},
      {{"/usr/bin/env", "TAVRIN_NAMING=" + unused, proc::binDir() + "/flowctl", "list"}, 1, ""},
      {{"/usr/bin/env", env, proc::binDir() + "/flowctl", "show", "Mixer_1.rtc"}, 0,
       "instance_name: Mixer_1"},
      {{"/usr/bin/env", env, proc::binDir() + "/flowctl", "activate", "Mixer_1.rtc"}, 0,
       "Mixer_1.rtc is already active"},
      {{proc::binDir() + "/TavrinComp", "--no-naming", "--instance-name", "a/b"}, 2, ""},
      {{proc::binDir() + "/TavrinComp", "--no-naming", "--instance-name", ""}, 2, ""},
      {{"/usr/bin/env", "TAVRIN_NAMING=bad:host:x", proc::binDir() + "/TavrinComp"}, 2, ""},
  };
  for (const auto& c : cases) {
    // Run directly and not through flowctl(), which adds --naming to every call and would hide the
    // effect of the variable.
    const auto r = proc::run(c.argv, m_dir);
    EXPECT_EQ(r.code, c.code) << c.argv.back() << ": " << r.err;
    if (!c.out.empty()) {
      const auto lines = linesOf(r.out);
      EXPECT_NE(std::find(lines.begin(), lines.end(), c.out), lines.end()) << r.out;
    }
    if (c.code == 2) {
      EXPECT_EQ(linesOf(r.err).size(), 1u) << r.err;
    }
  }

  const auto version = proc::run({proc::binDir() + "/flowctl", "--version"}, m_dir);
  EXPECT_EQ(version.code, 0);
  // regex_match has to cover the whole output, so nothing but the name, a dotted number of at
  // least two parts and the line end may be printed.
  EXPECT_TRUE(std::regex_match(version.out, std::regex("flowctl [0-9]+\\.[0-9]+(\\.[0-9]+)*\n")))
      << version.out;
}

TEST_F(FlowctlTest, LifecycleCommandsDriveTheComponent) {
  proc::Process& comp = startComponent("Tavrin0.rtc");
  CORBA::Object_var obj = ns().resolve("Tavrin0.rtc");
  RTC::RTObject_var rtc = RTC::RTObject::_narrow(obj);
  RTC::ExecutionContextList_var ecs = rtc->get_owned_contexts();
  ASSERT_GT(ecs->length(), 0u);
  // Asks the first execution context the component owns, over CORBA and anew on every call, so the
  // effect of each command is seen independently of what flowctl reports.
  auto state = [&] { return ecs[0u]->get_component_state(rtc); };

  // The component may come up active or not. Either way it is active from here on, so the steps
  // below start from a known state.
  if (state() != RTC::ACTIVE_STATE) {
    ASSERT_EQ(flowctl({"activate", "Tavrin0.rtc"}).code, 0);
  }
  ASSERT_EQ(state(), RTC::ACTIVE_STATE);
  auto r = flowctl({"deactivate", "Tavrin0.rtc"});
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(state(), RTC::INACTIVE_STATE);
  // Deactivating a component that is inactive already is an error with status 1, whereas
  // activating one that is active already succeeds, as the test of the environment shows.
  r = flowctl({"deactivate", "Tavrin0.rtc"});
  EXPECT_EQ(r.code, 1);
  EXPECT_NE(r.err.find("refused to deactivate: PRECONDITION_NOT_MET"), std::string::npos) << r.err;
  r = flowctl({"activate", "Tavrin0.rtc"});
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(state(), RTC::ACTIVE_STATE);

  r = flowctl({"exit", "Tavrin0.rtc"});
  EXPECT_EQ(r.code, 0) << r.err;
  // The process has to end by itself with status 0; no signal was sent to it.
  EXPECT_EQ(comp.exitCode(), 0);
}

TEST_F(FlowctlTest, EchoDisconnectsOnInterrupt) {
  startComponent("Tavrin0.rtc");
  // Both signals and both tools are tried on one component. The signal number is part of the tag,
  // so each run has its own output files.
  for (int sig : {SIGINT, SIGTERM}) {
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"echo", "Tavrin0.rtc:out"},
          std::vector<std::string>{"hz", "Tavrin0.rtc:out"}}) {
      proc::Process& tool = startFlowctl(args, args[0] + std::to_string(sig));
      ASSERT_TRUE(waitForConnections("Tavrin0.rtc", "out", 1)) << tool.err();
      tool.signal(sig);
      // An interrupt is a normal way to end these tools, hence status 0, in contrast to the 1 they
      // give when their source goes away.
      EXPECT_EQ(tool.exitCode(), 0) << args[0] << " " << tool.err();
      // Checked once without waiting: the tool has to end its connection before it exits, not
      // leave that to the component.
      EXPECT_TRUE(connectionIds("Tavrin0.rtc", "out").empty()) << args[0];
    }
  }
}

TEST_F(FlowctlTest, HzReportsOnceASecondAndSaysHowItMeasured) {
  startComponent("Tavrin0.rtc");
  proc::Process& hz =
      startFlowctl({"hz", "Tavrin0.rtc:out", "--reports", "2", "--format", "json"}, "hz");
  ASSERT_TRUE(waitForConnections("Tavrin0.rtc", "out", 1)) << hz.err();
  // 150 samples at 100 a second take about 1.5 s, long enough to reach into the reports that come
  // once a second.
  ASSERT_EQ(flowctl({"inject", "Tavrin0.rtc:in", "--count", "150", "--rate", "100"}).code, 0);
  ASSERT_EQ(hz.exitCode(), 0) << hz.err();
  const auto lines = linesOf(hz.out());
  ASSERT_EQ(lines.size(), 2u) << hz.out();
  std::size_t timed = 0;
  for (const auto& line : lines) {
    const auto report = nlohmann::json::parse(line);
    EXPECT_NE(report["method"].get<std::string>().find("arrival"), std::string::npos);
    // A report without enough samples to measure carries no number for the rate, so its figures
    // are skipped. The count after the loop makes sure that at least one report did measure
    // something.
    if (report["rate_hz"].is_number()) {
      ++timed;
      EXPECT_GT(report["rate_hz"].get<double>(), 0.0);
      EXPECT_LE(report["min_s"].get<double>(), report["max_s"].get<double>());
      EXPECT_GE(report["std_dev_s"].get<double>(), 0.0);
    }
  }
  EXPECT_GE(timed, 1u) << hz.out();
}

TEST_F(FlowctlTest, BadInvocationsGiveOneLineAndTheirStatus) {
  startComponent("Tavrin0.rtc");
  const std::string deadNaming = "127.0.0.1:" + std::to_string(proc::freePort());

  // A listener that never answers: calls to it must end at the time-out.
  const int silent = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // The port in addr is zero, so the system picks a free one; getsockname reads it back
  // afterwards. The address is the loopback, so nothing outside this host can reach it.
  ASSERT_EQ(bind(silent, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  // accept is not called. The system still completes incoming connections up to the backlog, so a
  // client connects and then waits for a reply that does not come, unlike deadNaming, where
  // connecting fails at once.
  ASSERT_EQ(listen(silent, 8), 0);
  socklen_t len = sizeof addr;
  getsockname(silent, reinterpret_cast<sockaddr*>(&addr), &len);
  const std::string silentNaming = "127.0.0.1:" + std::to_string(ntohs(addr.sin_port));

  struct Case {
    std::vector<std::string> args;
    int code;
    std::string mention;
  };
  // Status 2 means the command line itself is wrong, and 1 means the ports, the components or the
  // naming service did not allow what it asked for. So "Tavrin0.rtc:" is 2, but the well-formed
  // "Tavrin0.rtc:nope" is 1. The value 99999999999 is refused because it does not fit in 32 bits.
  const std::vector<Case> cases{
      {{}, 2, "no command"},
      {{"frobnicate"}, 2, "unknown command 'frobnicate'"},
      {{"list", "--bogus"}, 2, "--bogus"},
      {{"show"}, 2, "ADDR"},
      {{"show", "Nope.rtc"}, 1, "Nope.rtc"},
      {{"show", "Tavrin0.rtc:nope"}, 1, "no port 'nope'"},
      {{"show", "a//b"}, 2, "a//b"},
      {{"show", "Tavrin0.rtc:"}, 2, "empty port"},
      {{"show", "IOR:zzzz"}, 2, "malformed object reference"},
      {{"inject", "Tavrin0.rtc:in", "abc"}, 2, "malformed value 'abc'"},
      {{"inject", "Tavrin0.rtc:in", "99999999999"}, 2, "malformed value '99999999999'"},
      {{"inject", "Tavrin0.rtc:in", "1.2.3 4"}, 2, "malformed value '1.2.3 4'"},
      {{"inject", "Tavrin0.rtc:in"}, 2, "nothing to inject"},
      {{"inject", "Tavrin0.rtc:in", "--count", "0"}, 2, "--count"},
      {{"inject", "Tavrin0.rtc:in", "--from", "/nonexistent/x"}, 2, "/nonexistent/x"},
      {{"inject", "Tavrin0.rtc:out", "1"}, 1, "needs a DataInPort"},
      {{"echo", "Tavrin0.rtc:in", "--once"}, 1, "needs a DataOutPort"},
      {{"echo", "Tavrin0.rtc:out", "--rate", "5"}, 2, "--pull"},
      {{"echo", "Tavrin0.rtc:out", "--format", "xml"}, 2, "--format"},
      {{"echo", "Tavrin0.rtc:out", "--pull", "--subscription", "new"}, 2, "--subscription"},
      {{"hz", "Tavrin0.rtc:out", "--subscription", "sometimes"}, 2, "--subscription"},
      {{"connect", "Tavrin0.rtc:out"}, 2, "second port"},
      {{"connect", "Tavrin0.rtc:out", "Tavrin0.rtc:in", "--flow", "sideways"}, 2, "--flow"},
      {{"connect", "Tavrin0.rtc:out", "Tavrin0.rtc:in", "--rate", "5"}, 2, "--rate"},
      {{"connect", "Tavrin0.rtc:out", "Tavrin0.rtc:in", "--property", "novalue"}, 2, "novalue"},
      {{"connect", "Tavrin0.rtc:in", "Tavrin0.rtc:in"}, 1, "DataOutPort"},
      {{"connect", "Tavrin0.rtc:out", "--inport-ref", "IOR:00"}, 2, "--inport-ref"},
      {{"connect", "Tavrin0.rtc:in", "--inport-ref", "corbaloc::127.0.0.1:1/x"}, 1, "DataInPort"},
      {{"disconnect", "Tavrin0.rtc:out"}, 2, "--all"},
      {{"disconnect", "Tavrin0.rtc:out", "no-such-id"}, 1, "BAD_PARAMETER"},
      {{"activate", "Tavrin0.rtc:in"}, 2, "names a port"},
      {{"--naming", "127.0.0.1:notaport", "list"}, 2, "notaport"},
      {{"--naming", deadNaming, "list"}, 1, "does not answer"},
      {{"--naming", silentNaming, "--timeout", "300", "show", "Tavrin0.rtc"}, 1,
       "does not answer"},
      {{"--timeout", "0", "list"}, 2, "--timeout"},
      // A slip gets what was probably meant.
      {{"list", "--lon"}, 2, "unknown option '--lon' (did you mean --long?)"},
      {{"connect", "Tavrin0.rtc:out", "Tavrin0.rtc:in", "--subscripton", "new"}, 2,
       "unknown option '--subscripton' (did you mean --subscription?)"},
      {{"connect", "Tavrin0.rtc:out", "Tavrin0.rtc:in", "--property", "dataport.subscripton_type=New"},
       2, "did you mean dataport.subscription_type?"},
      {{"echo", "Tavrin0:out", "--once"}, 1, "(did you mean Tavrin0.rtc?"},
      {{"show", "Nope"}, 1, "components are bound as NAME.rtc"},
      {{"hz", "Tavrin0.rtc:out", "--window", "0"}, 2, "--window: must be a whole number of at least 1"},
      {{"bw", "Tavrin0.rtc:out", "--window", "-3"}, 2, "--window: must be a whole number of at least 1"},
      {{"inject", "Tavrin0.rtc:in", "1", "--rate", "0"}, 2, "--rate: must be a number above 0"},
      {{"connect", "Tavrin0.rtc:out", "Tavrin0.rtc:in", "--subscription", "Sometimes"}, 2,
       "--subscription"},
  };
  for (const auto& c : cases) {
    std::vector<std::string> argv{proc::binDir() + "/flowctl"};
    // Rows that begin with --naming test that option and bring their own address. All others get
    // the address of the private service in front, where global options belong.
    const bool ownNaming = !c.args.empty() && c.args[0] == "--naming";
    if (!ownNaming) argv.insert(argv.end(), {"--naming", m_naming.address()});
    argv.insert(argv.end(), c.args.begin(), c.args.end());
    const auto r = proc::run(argv, m_dir);
    std::string shown;
    for (const auto& a : c.args) shown += a + " ";
    EXPECT_EQ(r.code, c.code) << shown << "\n" << r.err;
    // Every row is held to the same rule: one line on standard error beginning with the program's
    // name, nothing on standard output, and a length a person will read.
    EXPECT_EQ(linesOf(r.err).size(), 1u) << shown << "\n" << r.err;
    EXPECT_EQ(r.err.rfind("flowctl: ", 0), 0u) << shown << "\n" << r.err;
    EXPECT_NE(r.err.find(c.mention), std::string::npos) << shown << "\n" << r.err;
    EXPECT_LT(r.err.size(), 300u) << "a line to read, not a dump: " << r.err;
    EXPECT_EQ(r.out, "") << shown;
  }
  // The listener has to stay open until all rows have run, since one of them connects to it.
  close(silent);
  // None of them left a connection behind.
  EXPECT_TRUE(connectionIds("Tavrin0.rtc", "in").empty());
  EXPECT_TRUE(connectionIds("Tavrin0.rtc", "out").empty());
}

// The naming service still answers while the component is suspended, so each command gets a
// reference and then waits on the component itself. The time-out has to end that wait.
TEST_F(FlowctlTest, AComponentThatHangsEndsAtTheTimeOut) {
  proc::Process& comp = startComponent("Tavrin0.rtc");
  comp.signal(SIGSTOP);
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"show", "Tavrin0.rtc"},
        std::vector<std::string>{"inject", "Tavrin0.rtc:in", "1"},
        std::vector<std::string>{"echo", "Tavrin0.rtc:out"},
        std::vector<std::string>{"deactivate", "Tavrin0.rtc"}}) {
    // --timeout is a global option, so it goes in front of the command.
    std::vector<std::string> withTimeout{"--timeout", "300"};
    withTimeout.insert(withTimeout.end(), args.begin(), args.end());
    const auto r = flowctl(withTimeout);
    EXPECT_EQ(r.code, 1) << args[0] << ": " << r.err;
    // The whole text is compared, so all four commands must report the time-out in the same words
    // and with the limit that was given.
    EXPECT_EQ(r.err, "flowctl: Tavrin0.rtc did not answer within 300 ms\n") << args[0];
  }
  // Lets the component run again, so that it can react when the fixture stops it.
  comp.signal(SIGCONT);
}

TEST_F(FlowctlTest, EveryCommandHasHelp) {
  for (const std::string command : {"list", "show", "graph", "connect", "disconnect", "inject",
                                    "echo", "hz", "activate", "deactivate", "reset", "exit"}) {
    // Run without --naming, since help must not depend on reaching any naming service.
    const auto r = proc::run({proc::binDir() + "/flowctl", command, "--help"}, m_dir);
    EXPECT_EQ(r.code, 0) << command;
    EXPECT_NE(r.out.find("Usage: flowctl " + command), std::string::npos) << r.out;
    for (const char* shared : {"--naming", "--timeout"})
      EXPECT_NE(r.out.find(shared), std::string::npos) << command << " --help lacks " << shared;
    EXPECT_EQ(r.err, "") << command;
  }
  const auto top = proc::run({proc::binDir() + "/flowctl", "--help"}, m_dir);
  EXPECT_EQ(top.code, 0);
  EXPECT_NE(top.out.find("Exit status"), std::string::npos);
}


// record writes what an out-port delivered; replay puts it into another
// component's in-port, whose out-port then delivers the same values, time
// stamps included, in the same order. The pacing itself is not judged here.
TEST_F(FlowctlTest, RecordedSamplesReplayIntoAnotherPortInOrder) {
  startComponent("Tavrin0.rtc");
  startComponent("Tavrin1.rtc");
  // Each entry is a time stamp and a value: "10.100 5" is 10 s and 100000000 ns with data 5. The
  // stamps are far from the current time, so one filled in on the way would be noticed.
  const std::vector<std::string> values{"10.100 5", "11.200 -7", "12.300 2147483647", "13.400 0"};
  const std::string file = m_dir.file("run.jsonl");
  proc::Process& record = startFlowctl(
      {"record", file, "Tavrin0.rtc:out", "-n", std::to_string(values.size())}, "record");
  ASSERT_TRUE(waitForConnections("Tavrin0.rtc", "out", 1)) << record.err();
  std::vector<std::string> inject{"inject", "Tavrin0.rtc:in", "--rate", "20"};
  inject.insert(inject.end(), values.begin(), values.end());
  ASSERT_EQ(flowctl(inject).code, 0);
  ASSERT_EQ(record.exitCode(), 0) << record.err();

  std::ifstream in(file);
  std::string line;
  // The first line of the file is a header describing the recorded ports; each line after it is
  // one sample.
  ASSERT_TRUE(std::getline(in, line));
  const auto header = nlohmann::json::parse(line);
  EXPECT_EQ(header["format"], "tavrin-record");
  EXPECT_EQ(header["version"], 1);
  ASSERT_EQ(header["ports"].size(), 1u);
  EXPECT_EQ(header["ports"][0]["address"], "Tavrin0.rtc:out");
  EXPECT_EQ(header["ports"][0]["type"], "TimedLong");
  double last = 0;
  std::size_t samples = 0;
  while (std::getline(in, line)) {
    const auto j = nlohmann::json::parse(line);
    // The number is an index into the ports of the header, and with one port recorded it is 0.
    EXPECT_EQ(j["port"], 0);
    // t must not go backwards. Because last starts at 0, the first sample must not have a negative
    // t either.
    EXPECT_GE(j["t"].get<double>(), last) << line;
    last = j["t"].get<double>();
    ++samples;
  }
  EXPECT_EQ(samples, values.size());

  proc::Process& echo = startFlowctl(
      {"echo", "Tavrin1.rtc:out", "-n", std::to_string(values.size()), "--format", "csv",
       "--subscription", "flush"},
      "echo");
  ASSERT_TRUE(waitForConnections("Tavrin1.rtc", "out", 1)) << echo.err();
  const auto replay = flowctl({"replay", file, "Tavrin1.rtc:in", "--rate", "4"});
  ASSERT_EQ(replay.code, 0) << replay.err;
  ASSERT_EQ(echo.exitCode(), 0) << echo.err();
  EXPECT_EQ(csvData(echo.out()), (std::vector<long>{5, -7, 2147483647, 0}));
  // The stamp 11.200 given to the first component has to come out of the second one as 11 s and
  // 200000000 ns, having passed through the file.
  EXPECT_NE(echo.out().find("\n11,200000000,-7\n"), std::string::npos) << echo.out();

  // A file that is not a recording, or targets that do not match it.
  std::ofstream(m_dir.file("bad.jsonl")) << "{\"format\":\"other\"}\n";
  const struct {
    std::vector<std::string> args;
    std::string said;
  } bad[] = {{{"replay", m_dir.file("bad.jsonl")}, "no tavrin-record header"},
             {{"replay", file, "Tavrin1.rtc:in", "Tavrin0.rtc:in"}, "holds 1 ports but 2"},
             {{"replay", file, "Tavrin1.rtc:out"}, "replay needs a DataInPort"},
             // Recorded with no connection: which in-ports to feed is not known.
             {{"replay", file}, "does not say which in-ports Tavrin0.rtc:out fed when recorded; "
                                "give an ADDR:in for each of its 1 recorded ports"},
             {{"replay", m_dir.file("none.jsonl")}, "cannot read"}};
  // The rows differ in what is wrong, so the status is just required not to be 0, while each must
  // give one line that holds its text.
  for (const auto& c : bad) {
    const auto r = flowctl(c.args);
    EXPECT_NE(r.code, 0) << c.said;
    EXPECT_EQ(linesOf(r.err).size(), 1u) << r.err;
    EXPECT_NE(r.err.find(c.said), std::string::npos) << r.err;
  }
}

// A recording keeps the in-ports its out-ports fed; replay without ports
// feeds them again, every one.
TEST_F(FlowctlTest, ReplayWithoutPortsFeedsTheInPortsTheRecordedPortsFed) {
  for (const char* name : {"Tavrin0.rtc", "Tavrin1.rtc", "Tavrin2.rtc"}) startComponent(name);
  for (const char* to : {"Tavrin1.rtc:in", "Tavrin2.rtc:in"})
    ASSERT_EQ(flowctl({"connect", "Tavrin0.rtc:out", to, "--subscription", "new"}).code, 0);
  const std::string file = m_dir.file("fed.jsonl");
  proc::Process& record = startFlowctl({"record", file, "Tavrin0.rtc:out", "-n", "3"}, "record");
  // Three connections: the two that feed the in-ports and the recorder's own.
  ASSERT_TRUE(waitForConnections("Tavrin0.rtc", "out", 3)) << record.err();
  ASSERT_EQ(flowctl({"inject", "Tavrin0.rtc:in", "--rate", "20", "4", "5", "6"}).code, 0);
  ASSERT_EQ(record.exitCode(), 0) << record.err();
  std::ifstream in(file);
  std::string line;
  ASSERT_TRUE(std::getline(in, line));
  // Lists the two in-ports that were fed and leaves out the recorder's own connection, which
  // replay could not feed again.
  EXPECT_EQ(nlohmann::json::parse(line)["ports"][0]["connected_to"],
            nlohmann::json::parse(R"(["Tavrin1.rtc:in","Tavrin2.rtc:in"])"))
      << line;

  // The source is cut off, so that what arrives is the replay's alone.
  ASSERT_EQ(flowctl({"disconnect", "Tavrin0.rtc:out", "--all"}).code, 0);
  // Pointers, because the processes live in the fixture's deque; they stay valid as the second
  // echo is added.
  std::vector<proc::Process*> echoes;
  for (const char* from : {"Tavrin1.rtc:out", "Tavrin2.rtc:out"}) {
    echoes.push_back(&startFlowctl({"echo", from, "-n", "3", "--format", "csv", "--subscription",
                                    "flush"},
                                   std::string("echo-") + from));
  }
  ASSERT_TRUE(waitForConnections("Tavrin1.rtc", "out", 1));
  ASSERT_TRUE(waitForConnections("Tavrin2.rtc", "out", 1));
  // No ports are given, so the targets come from connected_to in the header of the file.
  const auto replay = flowctl({"replay", file, "--rate", "4"});
  ASSERT_EQ(replay.code, 0) << replay.err;
  for (proc::Process* echo : echoes) {
    ASSERT_EQ(echo->exitCode(), 0) << echo->err();
    EXPECT_EQ(csvData(echo->out()), (std::vector<long>{4, 5, 6}));
  }
}

// bw and delay print a report a second, in their units, from samples
// pushed through the component while they watch.
TEST_F(FlowctlTest, BwAndDelayReportPlausibleFigures) {
  startComponent("Tavrin0.rtc");
  proc::Process& bw = startFlowctl({"bw", "Tavrin0.rtc:out", "--reports", "2"}, "bw");
  proc::Process& delay = startFlowctl({"delay", "Tavrin0.rtc:out", "--reports", "2"}, "delay");
  // Two connections, one for each tool. Both must be in place before samples flow, as they measure
  // the same stream.
  ASSERT_TRUE(waitForConnections("Tavrin0.rtc", "out", 2)) << bw.err() << delay.err();
  // 75 samples at 30 a second take about 2.5 s, which spans the two reports, one a second, that
  // each tool prints before it ends.
  ASSERT_EQ(flowctl({"inject", "Tavrin0.rtc:in", "--count", "75", "--rate", "30"}).code, 0);
  ASSERT_EQ(bw.exitCode(), 0) << bw.err();
  ASSERT_EQ(delay.exitCode(), 0) << delay.err();

  // Group 1 is the rate with its unit, 2 the mean size, 3 the smallest, 4 the largest and 5 the
  // number of samples. In the pattern for delay the groups are mean, min, max, median and count.
  const std::regex bwLine(
      R"(([0-9]+ B/s|[0-9.]+ KB/s|[0-9.]+ MB/s)  mean ([0-9.]+) B  min ([0-9]+) B  max ([0-9]+) B  over ([0-9]+) samples)");
  const std::regex delayLine(
      R"(delay mean (-?[0-9.]+) ms  min (-?[0-9.]+) ms  max (-?[0-9.]+) ms  p50 (-?[0-9.]+) ms  over ([0-9]+) samples)");
  const struct {
    proc::Process& tool;
    const std::regex& figures;
  } cases[] = {{bw, bwLine}, {delay, delayLine}};
  for (const auto& c : cases) {
    const auto lines = linesOf(c.tool.out());
    // A heading that begins with "# " and the two reports.
    ASSERT_EQ(lines.size(), 3u) << c.tool.out();
    EXPECT_EQ(lines[0].rfind("# ", 0), 0u) << lines[0];
    std::size_t measured = 0;
    for (std::size_t i = 1; i < lines.size(); ++i) {
      std::smatch m;
      // A report that does not match must be one of the two lines for a second with too few
      // samples. Any other text fails, so a change of format cannot slip through as "nothing
      // measured".
      if (!std::regex_match(lines[i], m, c.figures)) {
        EXPECT_TRUE(lines[i] == "no new samples" || lines[i] == "1 sample, no interval yet")
            << lines[i];
        continue;
      }
      ++measured;
      // The row refers to the process object itself, so comparing addresses tells which tool this
      // is, and with it what the groups of the match mean.
      if (&c.tool == &bw) {
        const long least = std::stol(m[3]), most = std::stol(m[4]);
        EXPECT_GT(least, 12) << "a TimedLong's value alone is 12 bytes: " << lines[i];
        EXPECT_EQ(least, most) << "every TimedLong is the same size: " << lines[i];
        // std::stod reads the number at the front and stops at the unit, so "1.2 KB/s" gives 1.2.
        // That is enough to see that the rate is above zero.
        EXPECT_GT(std::stod(m[1].str()), 0.0) << lines[i];
      } else {
        const double mean = std::stod(m[1]), least = std::stod(m[2]), most = std::stod(m[3]),
                     median = std::stod(m[4]);
        // Sender and receiver run on one host and read the same clock, so a delay below zero would
        // be an error of measurement. The checks after it state what must hold for any set of
        // samples: the median and the mean lie between the smallest and the largest.
        EXPECT_GE(least, 0.0) << lines[i];
        EXPECT_LE(least, median) << lines[i];
        EXPECT_LE(median, most) << lines[i];
        EXPECT_LE(least, mean) << lines[i];
        EXPECT_LE(mean, most) << lines[i];
      }
    }
    // A tool that printed nothing but idle lines would pass all the checks above, so at least one
    // report must hold figures.
    EXPECT_GE(measured, 1u) << c.tool.out();
  }
}

}  // namespace
