// The bridge against real ROS 1 peers: a private rosmaster, and Debian's
// rostopic publishing and echoing on the topics the bridge's mappings name.

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <tuple>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "BridgeFixture.h"

namespace {

// One message type: the value flowctl injects and what rostopic echo shows
// of it, the value rostopic publishes and what flowctl echo shows of it.
struct TypeCase {
  std::string name;
  std::string rosType;
  std::string inject;
  std::string rosShows;
  std::string publish;
  std::string tavrinShows;
};

const std::vector<TypeCase> kTypes{
    {"int", "std_msgs/Int32", R"({"data": -7})", "data: -7", "data: 42", R"("data":42})"},
    {"double", "std_msgs/Float64", R"({"data": 2.5})", "data: 2.5", "data: -0.125",
     R"("data":-0.125})"},
    {"string", "std_msgs/String", R"({"data": "tavrin says hi"})", R"(data: "tavrin says hi")",
     "data: 'hello bridge'", R"("data":"hello bridge"})"},
    {"pose", "geometry_msgs/Pose2D", R"({"data": {"x": 1.5, "y": -2.0, "heading": 0.25}})",
     "x: 1.5\ny: -2.0\ntheta: 0.25", "{x: 3.0, y: 4.0, theta: -1.5}",
     R"("data":{"x":3.0,"y":4.0,"heading":-1.5}})"},
};

std::string indented(const std::string& text) {
  std::string out;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) out += "  " + line + "\n";
  return out;
}

// The time stamp's seconds of a flowctl echo line in JSON.
long stampSeconds(const std::string& line) {
  std::smatch m;
  if (!std::regex_search(line, m, std::regex(R"("sec":(\d+))"))) return -1;
  return std::stol(m[1]);
}

long nowSeconds() {
  return static_cast<long>(std::chrono::duration_cast<std::chrono::seconds>(
                               std::chrono::system_clock::now().time_since_epoch())
                               .count());
}

class BridgeRosTest : public BridgeFixture {};

TEST_F(BridgeRosTest, EveryTypeCrossesInBothDirections) {
  startMaster();
  std::string yaml = "mappings:\n";
  for (const auto& t : kTypes) {
    yaml += "  - {direction: to_ros, port: to_" + t.name + ", topic: /tavrin_" + t.name +
            ", type: " + t.rosType + "}\n";
    yaml += "  - {direction: from_ros, port: from_" + t.name + ", topic: ros_" + t.name +
            ", type: " + t.rosType + "}\n";
  }
  proc::Process& bridge = startBridge(yaml);

  // Everything is started at once: rostopic takes a while to come up.
  std::vector<proc::Process*> rosEchoes, tavrinEchoes, publishers;
  for (const auto& t : kTypes) {
    rosEchoes.push_back(&rostopic({"echo", "-n", "1", "/tavrin_" + t.name}, "rosecho-" + t.name));
    publishers.push_back(
        &rostopic({"pub", "-r", "10", "/ros_" + t.name, t.rosType, t.publish}, "rospub-" + t.name));
    tavrinEchoes.push_back(&startFlowctl(
        {"echo", "Bridge0.rtc:from_" + t.name, "--format", "json", "--subscription", "flush"},
        "echo-" + t.name));
  }

  for (std::size_t i = 0; i < kTypes.size(); ++i) {
    const TypeCase& t = kTypes[i];
    SCOPED_TRACE(t.rosType);
    // Tavrin to ROS, once rostopic has subscribed to the bridge.
    ASSERT_TRUE(waitHealth("to_" + t.name, "peers", "1")) << rosEchoes[i]->err();
    const auto injected = flowctl({"inject", "Bridge0.rtc:to_" + t.name, t.inject});
    ASSERT_EQ(injected.code, 0) << injected.err;
    ASSERT_TRUE(rosEchoes[i]->exitCode().has_value()) << "rostopic echo got nothing";
    EXPECT_NE(rosEchoes[i]->out().find(t.rosShows + "\n---"), std::string::npos)
        << rosEchoes[i]->out();

    // ROS to Tavrin, stamped with the time the bridge took it in.
    const std::string line = firstLine(*tavrinEchoes[i]);
    EXPECT_NE(line.find(t.tavrinShows), std::string::npos) << line << tavrinEchoes[i]->err();
    EXPECT_LE(std::abs(stampSeconds(line) - nowSeconds()), 30) << line;
  }

  for (const auto& t : kTypes) {
    EXPECT_EQ(health("to_" + t.name, "bridged"), "1");
    EXPECT_NE(health("from_" + t.name, "bridged"), "0");
    EXPECT_EQ(health("to_" + t.name, "dropped"), "0");
    EXPECT_EQ(health("from_" + t.name, "state"), "subscribed");
    EXPECT_EQ(health("from_" + t.name, "topic"), "/ros_" + t.name);
  }
  const auto shown = flowctl({"show", "Bridge0.rtc"});
  EXPECT_NE(shown.out.find("bridge.to_int.bridged: 1"), std::string::npos) << shown.out;
  // roscpp's own reports stay off the component's standard output.
  EXPECT_EQ(bridge.out(), "");
  EXPECT_EQ(bridge.err(), "");
  // SIGTERM ends it cleanly, its ROS node with it.
  bridge.signal(SIGTERM);
  EXPECT_EQ(bridge.exitCode(), 0);
}

// The bridge comes up before the master, loses it and sees it restarted:
// its ROS mappings wait and then register again (keeping the connections
// they have), and its DDS mapping never stops.
TEST_F(BridgeRosTest, MasterLostAndRestartedWhileTheBridgeRuns) {
  startBridge(
      "mappings:\n"
      "  - {direction: to_ros, port: out, topic: /restart_out, type: std_msgs/Int32}\n"
      "  - {direction: from_ros, port: in, topic: /restart_in, type: std_msgs/Int32}\n"
      "  - {direction: to_dds, port: dds, topic: /restart_dds, type: std_msgs/Int32}\n");
  EXPECT_TRUE(waitHealth("out", "state", "waiting for the ROS master at " + masterUri()))
      << health("out", "state");
  ASSERT_EQ(flowctl({"inject", "Bridge0.rtc:out", "1"}).code, 0);
  EXPECT_EQ(health("out", "dropped"), "1");
  EXPECT_NE(health("out", "last_error").find("ROS master"), std::string::npos);
  ASSERT_EQ(flowctl({"inject", "Bridge0.rtc:dds", "1"}).code, 0);
  EXPECT_EQ(health("dds", "bridged"), "1");

  startMaster();
  ASSERT_TRUE(waitHealth("out", "state", "advertised"));
  proc::Process& before = rostopic({"echo", "-n", "2", "/restart_out"}, "echo-before");
  proc::Process& publisher =
      rostopic({"pub", "-r", "20", "/restart_in", "std_msgs/Int32", "data: 9"}, "pub-before");
  proc::Process& echo =
      startFlowctl({"echo", "Bridge0.rtc:in", "--subscription", "flush"}, "echo-in");
  ASSERT_TRUE(waitHealth("out", "peers", "1")) << before.err();
  ASSERT_EQ(flowctl({"inject", "Bridge0.rtc:out", "2"}).code, 0);
  ASSERT_TRUE(waitHealth("in", "peers", "1")) << publisher.err();

  killMaster();
  ASSERT_TRUE(waitHealth("out", "state", "the ROS master at " + masterUri() + " does not answer"));
  // Peers joined before go on without the master, as ROS's connections are
  // their own; the DDS mapping is not held up.
  ASSERT_EQ(flowctl({"inject", "Bridge0.rtc:out", "3"}).code, 0);
  ASSERT_TRUE(before.exitCode().has_value()) << "the echo joined before lost its publisher";
  EXPECT_NE(before.out().find("data: 2\n---\ndata: 3\n---"), std::string::npos) << before.out();
  ASSERT_EQ(flowctl({"inject", "Bridge0.rtc:dds", "2"}).code, 0);
  EXPECT_EQ(health("dds", "bridged"), "2");
  const std::size_t linesDuringOutage = flowctltest::linesOf(echo.out()).size();
  EXPECT_TRUE(proc::waitUntil(
      [&] { return flowctltest::linesOf(echo.out()).size() > linesDuringOutage + 2; }))
      << "the ROS publisher joined before stopped reaching the bridge";

  // A new master knows nobody: the bridge registers again, so peers that
  // come after find it.
  startMaster();
  ASSERT_TRUE(waitHealth("in", "state", "subscribed"));
  ASSERT_TRUE(waitHealth("out", "state", "advertised"));
  // Registered again, the subscriber keeps the publisher it had, which the
  // new master does not know.
  const std::size_t linesAtRestart = flowctltest::linesOf(echo.out()).size();
  EXPECT_TRUE(proc::waitUntil(
      [&] { return flowctltest::linesOf(echo.out()).size() > linesAtRestart + 2; }))
      << "the ROS publisher joined before was dropped when the bridge registered again";
  proc::Process& after = rostopic({"echo", "-n", "1", "/restart_out"}, "echo-after");
  ASSERT_TRUE(waitHealth("out", "peers", "1")) << after.err();
  ASSERT_EQ(flowctl({"inject", "Bridge0.rtc:out", "4"}).code, 0);
  ASSERT_TRUE(after.exitCode().has_value()) << "rostopic echo after the restart got nothing";
  EXPECT_NE(after.out().find("data: 4"), std::string::npos) << after.out();
  publisher.kill();
  rostopic({"pub", "-r", "20", "/restart_in", "std_msgs/Int32", "data: 10"}, "pub-after");
  EXPECT_TRUE(proc::waitUntil([&] { return echo.out().find(" 10\n") != std::string::npos; }))
      << "a ROS publisher started after the restart did not reach the bridge";
  EXPECT_EQ(health("out", "dropped"), "1");
}

// A mapping the bridge cannot make stops it before it starts, with one
// line that names the mapping, as a process and hosted alike.
struct BadMapping {
  std::string mapping;
  std::string line;
};

class BridgeRefusalTest : public BridgeFixture,
                          public ::testing::WithParamInterface<std::tuple<BadMapping, bool>> {};

TEST_P(BridgeRefusalTest, RefusedAtStartWithOneLineNamingTheMapping) {
  const auto& [bad, hosted] = GetParam();
  // A host's file is keyed by instance name.
  const std::string mappings = "mappings:\n"
                               "  - {direction: to_ros, port: fine, topic: /fine, type: std_msgs/Int32}\n"
                               "  - " + bad.mapping + "\n";
  const std::string params = m_dir.file("bad.yaml");
  std::ofstream(params) << (hosted ? "Bridge0:\n" + indented(mappings) : mappings);
  std::vector<std::string> command{proc::binDir() + (hosted ? "/tavrin-host" : "/BridgeComp"),
                                    "--naming", m_naming.address(), "--params-file", params};
  if (hosted) command.insert(command.end(), {"--module", "Bridge"});
  const auto result = proc::run(command, m_dir);
  EXPECT_EQ(result.code, 2);
  const auto lines = flowctltest::linesOf(result.err);
  ASSERT_EQ(lines.size(), 1u) << result.err;
  EXPECT_NE(lines[0].find(": error: "), std::string::npos) << lines[0];
  EXPECT_NE(lines[0].find(bad.line), std::string::npos) << lines[0];
  EXPECT_EQ(result.out, "");
  EXPECT_FALSE(bound("Bridge0.rtc"));
}

INSTANTIATE_TEST_SUITE_P(
    Mappings, BridgeRefusalTest,
    ::testing::Combine(
        ::testing::Values(
            BadMapping{"{direction: from_ros, port: wide, topic: /wide, type: std_msgs/Int64}",
                       "mapping 2 (port wide): unknown type 'std_msgs/Int64'"},
            BadMapping{"{direction: to_ros, port: spaced, topic: /a topic, type: std_msgs/Int32}",
                       "mapping 2 (port spaced): ROS refuses the topic name '/a topic'"},
            BadMapping{"{direction: to_dds, port: digit, topic: 9lives, type: std_msgs/String}",
                       "mapping 2 (port digit): ROS refuses the topic name '9lives'"}),
        ::testing::Bool()));

// A params file the bridge cannot use: one line saying what is wrong with
// it, status 2, before anything starts.
TEST_F(BridgeFixture, RefusesAParamsFileItCannotUse) {
  const std::string noMappings = m_dir.file("other.yaml");
  std::ofstream(noMappings) << "something_else: 1\n";
  const std::string broken = m_dir.file("broken.yaml");
  std::ofstream(broken) << "mappings: [ {direction: to_ros\n";
  const std::string missing = m_dir.file("missing.yaml");
  const struct {
    std::vector<std::string> options;
    std::string line;
  } cases[] = {
      {{}, "BridgeComp: error: no mappings: give the file that lists them with --params-file FILE"},
      {{"--params-file"}, "BridgeComp: error: --params-file"},
      {{"--params-file", missing}, "BridgeComp: error: --params-file " + missing + ": cannot be read"},
      {{"--params-file=" + noMappings},
       "BridgeComp: error: --params-file " + noMappings + ": it has no 'mappings:' key"},
      {{"--params-file", broken}, "BridgeComp: error: --params-file " + broken + ": line 2: "},
  };
  for (const auto& c : cases) {
    std::vector<std::string> argv{proc::binDir() + "/BridgeComp", "--naming", m_naming.address()};
    argv.insert(argv.end(), c.options.begin(), c.options.end());
    const auto result = proc::run(argv, m_dir);
    EXPECT_EQ(result.code, 2) << c.line;
    const auto lines = flowctltest::linesOf(result.err);
    ASSERT_EQ(lines.size(), 1u) << result.err;
    EXPECT_EQ(lines[0].rfind(c.line, 0), 0u) << lines[0];
  }
}

}  // namespace
