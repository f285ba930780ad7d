// flowctl apply against real processes: a private omniNames and TavrinComp
// processes, the system files written into the test's scratch directory,
// and the connections checked through the ports' own CORBA interfaces.

#include <gtest/gtest.h>

#include <csignal>
#include <cstring>
#include <signal.h>
#include <deque>
#include <fstream>
#include <iterator>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <RTC.hh>

#include "FlowctlFixture.h"
#include "OrbFixture.h"
#include "ProcessFixture.h"
#include "middleware/base/NVUtil.h"
#include "middleware/naming/NamingService.h"

namespace {

using flowctltest::linesOf;

// Keeps repeated lines and drops their order, for output whose lines may come in varying order but
// must each appear the right number of times.
std::multiset<std::string> lineSet(const std::string& text) {
  const auto lines = linesOf(text);
  return {lines.begin(), lines.end()};
}

// Fixture for the apply, up and down tests. A test that runs `up` puts the path of the state file
// into m_stateFiles before the command starts, so that TearDown can still find the processes when
// an ASSERT leaves the test early.
class FlowctlApplyTest : public FlowctlFixture {
 protected:
  // Whatever `up` left running is stopped by its PID from the state file.
  void TearDown() override {
    // A state file holds one "name pid" pair per process. After a successful `down` the file no
    // longer exists, the stream does not open and nothing is signalled. The pid > 0 check matters
    // because kill() takes 0 as the caller's own process group and -1 as every process it may
    // signal.
    for (const std::string& state : m_stateFiles) {
      std::ifstream in(state);
      std::string name;
      long pid = 0;
      while (in >> name >> pid)
        if (pid > 0) ::kill(static_cast<pid_t>(pid), SIGKILL);
    }
  }

  std::string writeFile(const std::string& name, const std::string& text) {
    const std::string path = m_dir.file(name);
    // The unnamed stream is destroyed at the end of this statement, which flushes and closes the
    // file before a flowctl process is given its path.
    std::ofstream(path) << text;
    return path;
  }

  // The connections `component`'s port holds, each as its id and the
  // subscription type it carries.
  std::vector<std::pair<std::string, std::string>> connections(const std::string& component,
                                                               const std::string& name) {
    // Empty for a missing port and for a component that cannot be reached, as well as for a port
    // without connections. That lets the tests poll it while a component is down or still
    // starting.
    std::vector<std::pair<std::string, std::string>> out;
    try {
      RTC::PortService_var p = port(component, name);
      if (CORBA::is_nil(p)) return out;
      RTC::ConnectorProfileList_var list = p->get_connector_profiles();
      for (CORBA::ULong i = 0; i < list->length(); ++i)
        out.emplace_back(static_cast<const char*>(list[i].connector_id),
                         NVUtil::toString(list[i].properties, "dataport.subscription_type"));
    } catch (const CORBA::SystemException&) {
    }
    return out;
  }

  // Echo's csv data column, after its header.
  static std::vector<long> csvData(const std::string& out) {
    std::vector<long> data;
    const auto lines = linesOf(out);
    for (std::size_t i = 1; i < lines.size(); ++i)
      data.push_back(std::stol(lines[i].substr(lines[i].rfind(',') + 1)));
    return data;
  }

  // Pushes `values` into Tavrin0.rtc:in and gives what `component`'s
  // out-port delivered to an echo waiting for that many samples.
  std::vector<long> sendThrough(const std::string& component, const std::vector<std::string>& values) {
    // Echo has to be connected before anything is injected, since samples sent earlier would not
    // reach it. The number of tools started so far goes into the tag to tell apart the echoes of a
    // test that calls this more than once.
    proc::Process& echo = startFlowctl({"echo", component + ":out", "--count",
                                        std::to_string(values.size()), "--format", "csv",
                                        "--subscription", "flush"},
                                       "echo" + std::to_string(m_tools.size()));
    // One connection is enough to wait for because the callers pass the last component of the
    // chain, whose out-port feeds no other component.
    EXPECT_TRUE(proc::waitUntil([&] { return connections(component, "out").size() >= 1; }))
        << echo.err();
    // The values travel from Tavrin0's in-port along the connections under test to echo. If two
    // components were connected twice, an echo waiting for three samples could end with 4, 4, 5
    // instead of 4, 5, 6, so comparing the result also shows duplicates.
    std::vector<std::string> args{"inject", "Tavrin0.rtc:in"};
    args.insert(args.end(), values.begin(), values.end());
    EXPECT_EQ(flowctl(args).code, 0);
    // Echo ends by itself once it has its count of samples. If some are lost it would wait on, so
    // the wait is limited to 20 s, and the kill below ends it before its output is read.
    const auto code = echo.exitCode(std::chrono::seconds(20));
    EXPECT_EQ(code, 0) << "echo: " << echo.err();
    echo.kill();
    return csvData(echo.out());
  }

  std::vector<std::string> m_stateFiles;
};

constexpr const char* kPair =
    "connections:\n"
    "  - from: Tavrin0.rtc:out\n"
    "    to: Tavrin1.rtc:in\n"
    "    properties:\n"
    "      dataport.subscription_type: Flush\n";

// Both components must run even for --dry-run, because planning looks up the components and ports
// a file names. Exit code 2 stands for a file that is wrong in itself or cannot be read, 1 for a
// well-formed file that the running system cannot satisfy.
TEST_F(FlowctlApplyTest, FilesGiveTheirPlanOrOneLineNamingFileLineAndKey) {
  startComponent("Tavrin0.rtc");
  startComponent("Tavrin1.rtc");
  struct Case {
    std::string text;
    int code;
    std::string out;  // the plan (--dry-run)
    std::string err;  // after "flowctl: FILE"
  };
  // Positions are line:column, both counted from 1. For "[New]" the column is 35: six blanks, the
  // 26 characters of the key, then the colon and a blank come before it. A missing key is reported
  // where its mapping starts, 2:5, and a component or port that is not found with the line of its
  // connection alone.
  const Case cases[] = {
      {kPair, 0, "connect Tavrin0.rtc:out -> Tavrin1.rtc:in\n", ""},
      {"connections:\n  - {from: Tavrin1.rtc:in, to: Tavrin0.rtc:out}\n"
       "  - from: Tavrin1.rtc:out\n    to: Tavrin0.rtc:in\n",
       0, "connect Tavrin1.rtc:in -> Tavrin0.rtc:out\nconnect Tavrin1.rtc:out -> Tavrin0.rtc:in\n", ""},
      {"connections:\n", 0, "", ""},
      {"connection:\n  - from: Tavrin0.rtc:out\n", 2, "", ":1:1: unknown key 'connection'"},
      {"connections:\n  - from: Tavrin0.rtc:out\n    to: Tavrin1.rtc:in\n    colour: red\n", 2, "",
       ":4:5: unknown key 'colour' in a connection"},
      {"connections:\n  - from: Tavrin0.rtc:out\n", 2, "", ":2:5: connection has no 'to'"},
      {"connections:\n  - to: Tavrin1.rtc:in\n", 2, "", ":2:5: connection has no 'from'"},
      {"connections:\n  - from: Tavrin0.rtc\n    to: Tavrin1.rtc:in\n", 2, "",
       ":2:11: 'from' names no port: 'Tavrin0.rtc' (expected ADDR:PORT)"},
      {"connections:\n  - from: Tavrin0.rtc:out\n    to: [Tavrin1.rtc:in]\n", 2, "",
       ":3:9: 'to' must be a single value"},
      {"connections:\n  - from: Tavrin0.rtc:out\n    to: Tavrin1.rtc:in\n    properties:\n"
       "      dataport.subscription_type: [New]\n",
       2, "", ":5:35: property 'dataport.subscription_type' must be a single value"},
      {std::string(kPair) + "  - from: Tavrin0.rtc:out\n    to: Tavrin1.rtc:in\n", 2, "",
       ":6:5: duplicate connection Tavrin0.rtc:out -> Tavrin1.rtc:in (first at line 2)"},
      {"connections: [\n", 2, "", ":2:1: end of sequence flow not found"},
      {"connections:\n  - from: Tavrin0.rtc:out\n    to: Nope.rtc:in\n", 1, "",
       ":2: to: unreachable component Nope.rtc: nothing is bound at 'Nope.rtc' in the naming "
       "service at " + m_naming.address()},
      {"connections:\n  - from: Tavrin0.rtc:out\n    to: Tavrin1.rtc:sideways\n", 1, "",
       ":2: to: Tavrin1.rtc has no port 'sideways'"},
      {"processes:\n  - name: relay\n", 2, "", ":2:5: process has no 'command'"},
      {"processes:\n  - name: relay\n    command: [TavrinComp]\n    restart: sometimes\n", 2, "",
       ":4:14: 'restart' must be always, on-failure or never, not 'sometimes'"},
      {"processes:\n  - name: ../relay\n    command: [TavrinComp]\n", 2, "",
       ":2:11: 'name' must be letters, digits, '.', '_' or '-'"},
      // A setting under dataport. that the runtime does not read is a
      // slip, named with the key it is closest to; other prefixes pass.
      {"connections:\n  - from: Tavrin0.rtc:out\n    to: Tavrin1.rtc:in\n    properties:\n"
       "      dataport.subscripton_type: New\n",
       2, "", ":5:7: unknown connection property 'dataport.subscripton_type' (did you mean "
              "dataport.subscription_type?)"},
      {"connections:\n  - from: Tavrin0.rtc:out\n    to: Tavrin1.rtc:in\n    properties:\n"
       "      dataport.subscription_type: New\n      dataport.bufferlength: 8\n",
       2, "", ":6:7: unknown connection property 'dataport.bufferlength' (did you mean "
              "dataport.buffer.length?)"},
      {"connections:\n  - from: Tavrin0.rtc:out\n    to: Tavrin1.rtc:in\n    properties:\n"
       "      myapp.note: hello\n",
       0, "connect Tavrin0.rtc:out -> Tavrin1.rtc:in\n", ""},
  };
  int n = 0;
  for (const Case& c : cases) {
    // Each case gets a file of its own, case1.yaml, case2.yaml and so on, so a failure's message
    // tells which one it was. The path is also part of the expected error text.
    const std::string path = writeFile("case" + std::to_string(++n) + ".yaml", c.text);
    const auto r = flowctl({"apply", path, "--dry-run"});
    EXPECT_EQ(r.code, c.code) << c.text << r.err;
    EXPECT_EQ(r.out, c.out) << c.text;
    // A case without an error must leave stderr entirely empty, so a stray warning fails it too.
    EXPECT_EQ(r.err, c.err.empty() ? "" : "flowctl: " + path + c.err + "\n") << c.text;
  }
  // Planning changed nothing.
  EXPECT_TRUE(connections("Tavrin0.rtc", "out").empty());
  // Each connection planned above has Tavrin0's or Tavrin1's out-port at one end, so these two
  // ports would show any that had been made.
  EXPECT_TRUE(connections("Tavrin1.rtc", "out").empty());

  // A value the port does not take is refused when applied, in the port's
  // own words.
  const std::string rejected = writeFile(
      "rejected.yaml",
      "connections:\n  - from: Tavrin0.rtc:out\n    to: Tavrin1.rtc:in\n    properties:\n"
      "      dataport.subscription_type: Sometimes\n");
  // Without --dry-run this time: the file passes the reading stage, because the key is known, and
  // it is the port that turns down the value. Hence exit code 1 and not 2.
  const auto r = flowctl({"apply", rejected});
  EXPECT_EQ(r.code, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "flowctl: " + rejected +
                       ":2: properties: Tavrin0.rtc:out refused the connection: BAD_PARAMETER "
                       "(property \"dataport.subscription_type\" has unknown value \"Sometimes\")\n");
  // The refused attempt must not leave a connection behind at the port that was asked.
  EXPECT_TRUE(connections("Tavrin0.rtc", "out").empty());

  const auto missing = flowctl({"apply", m_dir.file("absent.yaml")});
  EXPECT_EQ(missing.code, 2);
  EXPECT_EQ(missing.err, "flowctl: cannot read system file '" + m_dir.file("absent.yaml") + "'\n");
}

// The connection ids are what tell "kept" from "ended and made again": a new connection between
// the same ports would print and behave much the same but carry another id.
TEST_F(FlowctlApplyTest, ASecondApplyKeepsTheConnectionAndSamplesArriveOnce) {
  startComponent("Tavrin0.rtc");
  startComponent("Tavrin1.rtc");
  const std::string path = writeFile("system.yaml", kPair);

  const auto first = flowctl({"apply", path});
  ASSERT_EQ(first.code, 0) << first.err;
  EXPECT_EQ(first.out, "connect Tavrin0.rtc:out -> Tavrin1.rtc:in\n");
  const auto made = connections("Tavrin0.rtc", "out");
  // Has to be an ASSERT, since made[0] is read next.
  ASSERT_EQ(made.size(), 1u);
  EXPECT_EQ(made[0].second, "Flush");
  // The same id and type at both ends shows that the two ports hold one and the same connection.
  EXPECT_EQ(connections("Tavrin1.rtc", "in"), made);

  const auto second = flowctl({"apply", path});
  ASSERT_EQ(second.code, 0) << second.err;
  EXPECT_EQ(second.out, "keep Tavrin0.rtc:out -> Tavrin1.rtc:in\n");
  EXPECT_EQ(connections("Tavrin0.rtc", "out"), made);

  // A second connection hidden from the check above would still show here, as repeated samples.
  EXPECT_EQ(sendThrough("Tavrin1.rtc", {"4", "5", "6"}), (std::vector<long>{4, 5, 6}));
}

// connect and apply choose the same interface type and compare settings
// as they take effect, so that whichever comes first, the other finds its
// connection there and samples arrive once.
TEST_F(FlowctlApplyTest, ConnectAndApplyMakeOneConnectionWhicheverComesFirst) {
  startComponent("Tavrin0.rtc");
  startComponent("Tavrin1.rtc");
  const std::string plain = writeFile("plain.yaml",
                                      "connections:\n  - from: Tavrin0.rtc:out\n    to: Tavrin1.rtc:in\n");
  // Spells out settings that plain.yaml leaves to their defaults, with the subscription type in
  // lower case. Both files must count as the same connection that a bare `connect` makes.
  const std::string defaults = writeFile(
      "defaults.yaml",
      "connections:\n  - from: Tavrin0.rtc:out\n    to: Tavrin1.rtc:in\n    properties:\n"
      "      dataport.subscription_type: flush\n      dataport.peer_loss_timeout: 30000\n");
  const std::vector<std::string> connect{"connect", "Tavrin0.rtc:out", "Tavrin1.rtc:in"};
  struct Case {
    bool connectFirst;
    std::string file;
  };
  // Each order is run with each file, four rounds on the same two components. A round relies on
  // the one before having removed its connection.
  for (const Case& c : {Case{true, plain}, Case{false, plain}, Case{true, defaults},
                        Case{false, defaults}}) {
    SCOPED_TRACE((c.connectFirst ? "connect, then apply " : "apply, then connect ") + c.file);
    if (c.connectFirst) {
      ASSERT_EQ(flowctl(connect).code, 0);
      // The commands answer differently to a connection that is there already: apply succeeds and
      // reports "keep", while connect fails with exit code 1. Neither may add a second one.
      const auto apply = flowctl({"apply", c.file});
      EXPECT_EQ(apply.code, 0) << apply.err;
      EXPECT_EQ(apply.out, "keep Tavrin0.rtc:out -> Tavrin1.rtc:in\n");
    } else {
      ASSERT_EQ(flowctl({"apply", c.file}).code, 0);
      const auto again = flowctl(connect);
      EXPECT_EQ(again.code, 1);
      EXPECT_NE(again.err.find("an identical connection exists already"), std::string::npos)
          << again.err;
    }
    EXPECT_EQ(connections("Tavrin0.rtc", "out").size(), 1u);
    EXPECT_EQ(sendThrough("Tavrin1.rtc", {"1", "2", "3"}), (std::vector<long>{1, 2, 3}));
    // An ASSERT, because a connection left over would make the next round's first command find one
    // already there.
    ASSERT_EQ(flowctl({"disconnect", "Tavrin0.rtc:out", "--all"}).code, 0);
  }
}

TEST_F(FlowctlApplyTest, PruneEndsOnlyTheConnectionsTheFileDoesNotName) {
  startComponent("Tavrin0.rtc");
  startComponent("Tavrin1.rtc");
  // Between the same ports but not as the file has it, the other way
  // round, and the tool's own echo connection, which is no component's.
  ASSERT_EQ(flowctl({"connect", "Tavrin0.rtc:out", "Tavrin1.rtc:in", "--subscription", "new"}).code, 0);
  ASSERT_EQ(flowctl({"connect", "Tavrin1.rtc:out", "Tavrin0.rtc:in"}).code, 0);
  proc::Process& echo = startFlowctl({"echo", "Tavrin1.rtc:out", "--format", "csv"}, "echo");
  // The two are the connection to Tavrin0's in-port and echo's own. The plan must be made with
  // echo connected, or the test would not show that pruning passes it over.
  ASSERT_TRUE(proc::waitUntil([&] { return connections("Tavrin1.rtc", "out").size() == 2; }));
  const auto before = connections("Tavrin0.rtc", "out");
  const std::string path = writeFile("system.yaml", kPair);

  // The ports of the first connection match the file but its type does not, so the same pair
  // appears both as a connect and as a disconnect. Echo's connection must not appear. The lines
  // are compared without regard to order.
  const std::multiset<std::string> plan{"connect Tavrin0.rtc:out -> Tavrin1.rtc:in",
                                        "disconnect Tavrin0.rtc:out -> Tavrin1.rtc:in",
                                        "disconnect Tavrin1.rtc:out -> Tavrin0.rtc:in"};
  const auto dry = flowctl({"apply", path, "--prune", "--dry-run"});
  ASSERT_EQ(dry.code, 0) << dry.err;
  EXPECT_EQ(lineSet(dry.out), plan);
  // Comparing ids and types, not just the number, shows that the dry run did not replace the
  // connection either.
  EXPECT_EQ(connections("Tavrin0.rtc", "out"), before);

  const auto pruned = flowctl({"apply", path, "--prune"});
  ASSERT_EQ(pruned.code, 0) << pruned.err;
  EXPECT_EQ(lineSet(pruned.out), plan);
  const auto after = connections("Tavrin0.rtc", "out");
  // One connection of type Flush is left, so the one of type new is gone and the replacement is in
  // place.
  ASSERT_EQ(after.size(), 1u);
  EXPECT_EQ(after[0].second, "Flush");
  EXPECT_EQ(connections("Tavrin1.rtc", "in"), after);
  EXPECT_TRUE(connections("Tavrin0.rtc", "in").empty());
  EXPECT_EQ(connections("Tavrin1.rtc", "out").size(), 1u) << "echo's connection stays";
  EXPECT_TRUE(echo.running());

  const auto again = flowctl({"apply", path, "--prune"});
  // An exact comparison: the second run has nothing to end, and echo's connection, still open, is
  // again not mentioned.
  EXPECT_EQ(again.out, "keep Tavrin0.rtc:out -> Tavrin1.rtc:in\n");
}

TEST_F(FlowctlApplyTest, WatchReconnectsAMiddleComponentThatRestarts) {
  for (const char* name : {"Tavrin0.rtc", "Tavrin1.rtc", "Tavrin2.rtc"}) startComponent(name);
  const std::string path = writeFile("chain.yaml",
                                     "connections:\n"
                                     "  - from: Tavrin0.rtc:out\n"
                                     "    to: Tavrin1.rtc:in\n"
                                     "  - from: Tavrin1.rtc:out\n"
                                     "    to: Tavrin2.rtc:in\n");
  proc::Process& watch = startFlowctl({"apply", path, "--watch"}, "watch");
  // Looks at the middle component alone, which has a part in both connections. While it is down
  // its ports cannot be reached and this is false. A restarted process begins without connections,
  // so it turns true again when both have been made to the new instance.
  auto chained = [&] {
    return connections("Tavrin1.rtc", "in").size() == 1 &&
           connections("Tavrin1.rtc", "out").size() == 1;
  };
  ASSERT_TRUE(proc::waitUntil(chained)) << watch.err();
  EXPECT_EQ(sendThrough("Tavrin2.rtc", {"1", "2", "3"}), (std::vector<long>{1, 2, 3}));

  // Index 1 is the second component started above, Tavrin1. Its successor binds the same name,
  // which is how the watching apply finds it.
  m_components[1].kill();
  startComponent("Tavrin1.rtc");
  ASSERT_TRUE(proc::waitUntil(chained, std::chrono::seconds(20))) << watch.err();
  // The connections of the neighbours to the killed instance are ended
  // at once, long before the runtime's peer_loss_timeout (30 s) would.
  auto onlyTheNew = [&] {
    // A neighbour can hold the old and the new connection side by side for a while, so chained()
    // being true does not yet mean that the old ones are gone.
    return connections("Tavrin0.rtc", "out").size() == 1 &&
           connections("Tavrin2.rtc", "in").size() == 1;
  };
  EXPECT_TRUE(proc::waitUntil(onlyTheNew, std::chrono::seconds(10))) << watch.out();
  EXPECT_EQ(sendThrough("Tavrin2.rtc", {"7", "8", "9"}), (std::vector<long>{7, 8, 9}));

  // The watch runs until it is interrupted. It has to end before its output is compared as a
  // whole, so that no line can still be added.
  watch.signal(SIGINT);
  EXPECT_EQ(watch.exitCode(), 0);
  // Both connections made at the start, the two to the killed instance
  // ended, then both made again: one line each. The chain runs over SHM
  // (one host): Tavrin2's in-port ends its side itself once its writer is
  // gone, so apply finds it ended or ends it, whichever comes first.
  const std::string gone =
      " -> a port that is gone (nothing listens at its loopback address any more)";
  std::multiset<std::string> lines = lineSet(watch.out());
  // Erasing by value removes the line if it is there and does nothing if it is not, so both
  // outcomes of the race pass.
  lines.erase("disconnect Tavrin2.rtc:in" + gone);
  // The repeated entries count: each connect line must occur exactly twice, once for the start and
  // once for the restart.
  EXPECT_EQ(lines, (std::multiset<std::string>{"connect Tavrin0.rtc:out -> Tavrin1.rtc:in",
                                               "connect Tavrin0.rtc:out -> Tavrin1.rtc:in",
                                               "connect Tavrin1.rtc:out -> Tavrin2.rtc:in",
                                               "connect Tavrin1.rtc:out -> Tavrin2.rtc:in",
                                               "disconnect Tavrin0.rtc:out" + gone}));
}

TEST_F(FlowctlApplyTest, UpStartsTheProcessesRestartsThemAndDownStopsThem) {
  const std::string path = writeFile(
      "up.yaml", "processes:\n  - name: comp\n    command: [" + proc::binDir() +
                     "/TavrinComp, --naming, " + m_naming.address() + "]\n    restart: on-failure\n");
  // Registered before `up` runs, so that TearDown can stop the process whichever check fails.
  m_stateFiles.push_back(path + ".state");
  // Gives -1 while the file is missing, incomplete or starts with another name, so callers that
  // poll must test for a positive pid as well as for a change.
  auto recordedPid = [&]() -> pid_t {
    std::ifstream in(path + ".state");
    std::string name;
    long pid = 0;
    return (in >> name >> pid) && name == "comp" ? static_cast<pid_t>(pid) : -1;
  };
  // Resolving throws while the name is not bound, and a call to a dead process may throw as well.
  // Both just mean "not yet" to the waits that use this.
  auto bound = [&] {
    try {
      CORBA::Object_var obj = ns().resolve("Tavrin0.rtc");
      return !obj->_non_existent();
    } catch (...) {
      return false;
    }
  };

  const auto up = flowctl({"up", path});
  ASSERT_EQ(up.code, 0) << up.err;
  const pid_t first = recordedPid();
  ASSERT_GT(first, 0);
  EXPECT_EQ(up.out, "started comp (pid " + std::to_string(first) + ")\n");
  EXPECT_TRUE(proc::waitUntil(bound));
  // A second `up` finds the recorded process alive and must report it with the same pid instead of
  // starting another.
  const auto again = flowctl({"up", path});
  EXPECT_EQ(again.out, "running comp (pid " + std::to_string(first) + ")\n");
  EXPECT_EQ(recordedPid(), first);

  // A watching up starts it again when it dies; detached, what it
  // started runs on when it ends.
  proc::Process& watch = startFlowctl({"up", path, "--watch", "--detach"}, "watch");
  // The kill has to wait for this line. It shows that the watching `up` has seen the first process
  // alive; killed earlier, the process might be started afresh without counting as a restart.
  ASSERT_TRUE(proc::waitUntil([&] { return watch.out().find("running comp") != std::string::npos; }));
  ::kill(first, SIGKILL);
  // The second condition rules out -1, which differs from the first pid too and is returned while
  // the state file is being replaced.
  ASSERT_TRUE(proc::waitUntil([&] { return recordedPid() != first && recordedPid() > 0; },
                              std::chrono::seconds(20)))
      << watch.out() << watch.err();
  const pid_t second = recordedPid();
  EXPECT_NE(watch.out().find("restarted comp (pid " + std::to_string(second) + "; pid " +
                             std::to_string(first) + " ended)"),
            std::string::npos)
      << watch.out();
  watch.signal(SIGINT);
  EXPECT_EQ(watch.exitCode(), 0);
  // Signal 0 delivers nothing and just checks that the process exists. With the watch ended, this
  // shows that the detached process lives on and answers under its name.
  EXPECT_TRUE(proc::waitUntil([&] { return ::kill(second, 0) == 0 && bound(); }));

  const auto down = flowctl({"down", path});
  EXPECT_EQ(down.code, 0) << down.err;
  EXPECT_EQ(down.out, "stopped comp (pid " + std::to_string(second) + ")\n");
  EXPECT_TRUE(proc::waitUntil([&] { return ::kill(second, 0) != 0; }));
  // `down` removes the state file, whereas the log is kept so that it can be read after the
  // processes have ended.
  EXPECT_FALSE(std::ifstream(path + ".state").good());
  EXPECT_TRUE(std::ifstream(path + ".logs/comp.log").good());
}

// Ctrl-C or SIGTERM on a watching up ends the processes it started, as a
// launch tool does, unless it was told to detach them.
TEST_F(FlowctlApplyTest, AWatchingUpEndsWhatItStartedUnlessDetached) {
  struct Case {
    int signal;
    bool detach;
  };
  int n = 0;
  for (const Case& c : {Case{SIGINT, false}, Case{SIGTERM, false}, Case{SIGINT, true}}) {
    SCOPED_TRACE(std::string(strsignal(c.signal)) + (c.detach ? ", --detach" : ""));
    const std::string name = "run" + std::to_string(++n);
    // A shell that ignores SIGTERM with a child of its own that inherits
    // that: SIGKILL after --grace ends the whole group, the child too.
    const std::string path = writeFile(
        name + ".yaml", "processes:\n  - name: comp\n    command: [" + proc::binDir() +
                            "/TavrinComp, --naming, " + m_naming.address() +
                            "]\n  - name: stubborn\n    command: [/bin/sh, -c, "
                            "'trap \"\" TERM; sleep 600 & wait; wait']\n");
    m_stateFiles.push_back(path + ".state");
    // The grace value is the time between SIGTERM and SIGKILL. The stubborn process uses it up in
    // full, so a short one keeps the test quick.
    std::vector<std::string> args{"up", path, "--watch", "--grace", "300"};
    if (c.detach) args.push_back("--detach");
    proc::Process& up = startFlowctl(args, name);
    std::vector<pid_t> pids;
    // Both conditions are needed: the pids are used below, and the two lines printed at the start
    // are skipped later by position. The vector is cleared on each try because the file may have
    // been read half complete before.
    ASSERT_TRUE(proc::waitUntil([&] {
      pids.clear();
      std::ifstream in(path + ".state");
      std::string process;
      long pid = 0;
      while (in >> process >> pid) pids.push_back(static_cast<pid_t>(pid));
      return pids.size() == 2 && linesOf(up.out()).size() == 2;
    })) << up.out() << up.err();
    // The child of the shell, by its parent.
    pid_t child = -1;
    // The kernel lists the children of a thread in this file, and a process's main thread has the
    // process's own number, hence the pid twice. The shell is the second process in the yaml file,
    // so its pid is pids[1].
    ASSERT_TRUE(proc::waitUntil([&] {
      std::ifstream children("/proc/" + std::to_string(pids[1]) + "/task/" +
                             std::to_string(pids[1]) + "/children");
      long pid = 0;
      if (children >> pid) child = static_cast<pid_t>(pid);
      return child > 0;
    }));
    up.signal(c.signal);
    EXPECT_EQ(up.exitCode(), 0) << up.err();
    // The state letter follows the process name, which stands in parentheses and may itself
    // contain them, so the last ')' is searched for. In "42 (sh) S 1" it is at index 6 and the
    // state at 8. A zombie counts as ended, though kill() with signal 0 would still find it; a
    // missing file gives empty text and false.
    auto alive = [](pid_t pid) {
      std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
      std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
      const auto close = text.rfind(')');
      return close != std::string::npos && close + 2 < text.size() && text[close + 2] != 'Z';
    };
    // Detached, the three processes run on and the state file stays, which is what lets `down`
    // find and end them afterwards.
    if (c.detach) {
      for (pid_t pid : {pids[0], pids[1], child}) EXPECT_TRUE(alive(pid)) << pid;
      EXPECT_TRUE(std::ifstream(path + ".state").good());
      EXPECT_EQ(flowctl({"down", path, "--grace", "300"}).code, 0);
    } else {
      const auto lines = linesOf(up.out());
      // Skips the two lines waited for above and compares the rest in any order. The shell ignores
      // SIGTERM, so its line must say "killed", while the component ends on the signal itself.
      EXPECT_EQ(std::multiset<std::string>(lines.begin() + 2, lines.end()),
                (std::multiset<std::string>{
                    "stopped comp (pid " + std::to_string(pids[0]) + ")",
                    "stopped stubborn (pid " + std::to_string(pids[1]) + ", killed)"}))
          << up.out();
      EXPECT_FALSE(std::ifstream(path + ".state").good());
    }
    // Runs for both branches. The child is not recorded in the state file, so its end shows that
    // the signal went to the whole group and not just to the shell.
    for (pid_t pid : {pids[0], pids[1], child})
      EXPECT_TRUE(proc::waitUntil([&] { return !alive(pid); })) << pid << " still runs";
  }
}

}  // namespace
