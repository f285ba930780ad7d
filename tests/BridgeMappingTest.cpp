// The bridge's mappings: list as the parser reads it, from the YAML text
// of the `mappings:` value.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "MappingParser.h"

namespace {

using bridge::Mapping;
using bridge::MappingParser;

// One mapping for each direction goes through a single parse call, and the entries of m come back
// in the order of the list. The first and third leave qos out and so show the defaults; the second
// and fourth set options, so those values must come from the YAML.
TEST(BridgeMappingTest, ReadsEveryDirectionWithRosNamesAndRos2Defaults) {
  std::vector<Mapping> m;
  // parse reports through its return value: an empty string means the list was accepted, any other
  // text is the reason for refusing it.
  ASSERT_EQ(MappingParser::parse(
                "- {direction: to_ros, port: chatter_out, topic: /tavrin_chatter, type: std_msgs/Int32}\n"
                "- {direction: from_ros, port: chatter_in, topic: ros_chatter, type: std_msgs/Float64,"
                "   qos: {queue_size: 1, tcp_nodelay: false}}\n"
                "- {direction: to_dds, port: words, topic: /ns/words, type: std_msgs/msg/String}\n"
                "- {direction: from_dds, port: pose, topic: pose, type: geometry_msgs/Pose2D,"
                "   qos: {reliability: best_effort, history: keep_all, durability: transient_local,"
                "         depth: 3, domain: 7}}\n",
                m),
            "");
  // An ASSERT, as the lines below index m[0] to m[3] and would read past the end of a shorter
  // vector.
  ASSERT_EQ(m.size(), 4u);
  EXPECT_EQ(m[0].direction, Mapping::Direction::ToRos);
  EXPECT_EQ(m[0].wireTopic, "/tavrin_chatter");
  EXPECT_EQ(m[0].queueSize, 10);
  EXPECT_FALSE(m[0].toBridge());
  // A relative name lives in the root namespace, as the bridge's node does.
  EXPECT_EQ(m[1].wireTopic, "/ros_chatter");
  EXPECT_EQ(m[1].queueSize, 1);
  EXPECT_FALSE(m[1].tcpNoDelay);
  EXPECT_TRUE(m[1].toBridge());
  // DDS topics as ROS 2 names them, the ROS 2 spelling of the type taken.
  EXPECT_EQ(m[2].wireTopic, "rt/ns/words");
  // The mapping says std_msgs/msg/String; the middle part is dropped, so both spellings end up as
  // one type name.
  EXPECT_EQ(m[2].rosType, "std_msgs/String");
  EXPECT_TRUE(m[2].reliable);
  EXPECT_FALSE(m[2].keepAll);
  EXPECT_EQ(m[2].depth, 10);
  EXPECT_FALSE(m[2].transientLocal);
  // Without a domain option the field holds -1, which cannot be mistaken for a chosen domain, as 0
  // is a valid DDS domain number.
  EXPECT_EQ(m[2].domain, -1);
  // The relative name gets its slash first and then the prefix: pose becomes /pose, then rt/pose.
  EXPECT_EQ(m[3].wireTopic, "rt/pose");
  EXPECT_FALSE(m[3].reliable);
  EXPECT_TRUE(m[3].keepAll);
  EXPECT_TRUE(m[3].transientLocal);
  // The depth is stored even though the same mapping asks for keep_all; neither option cancels the
  // other here.
  EXPECT_EQ(m[3].depth, 3);
  EXPECT_EQ(m[3].domain, 7);
}

// A params text and the complete reason expected for it, compared word for word, so rewording a
// parser message means changing it here too.
struct Refusal {
  std::string yaml;
  std::string reason;
};

class BridgeMappingRefusalTest : public ::testing::TestWithParam<Refusal> {};

TEST_P(BridgeMappingRefusalTest, NamesTheMappingAndWhatIsWrong) {
  std::vector<Mapping> m;
  EXPECT_EQ(MappingParser::parse(GetParam().yaml, m), GetParam().reason);
  // Most cases put a valid mapping before the bad one, so this also checks that a refusal leaves
  // nothing behind, not even the mappings read before the fault.
  EXPECT_TRUE(m.empty());
}

// Put in front of a bad mapping, this makes the bad one second, hence "mapping 2" in the reasons,
// which count from 1. The newline at its end is needed for the next "- " to start a new list item.
// Its port name, ok, is what the duplicate-port case collides with.
const std::string kGood = "- {direction: to_ros, port: ok, topic: /ok, type: std_msgs/Int32}\n";

// Faults of the list as a whole start with "mappings:", those of one entry with its number and,
// once it has a port, the port's name. Which qos options are known depends on the direction: depth
// is refused for to_ros but read for to_dds, where 0 falls just below the lowest value allowed.
INSTANTIATE_TEST_SUITE_P(
    Cases, BridgeMappingRefusalTest,
    ::testing::Values(
        Refusal{"", "mappings: the list is empty; the bridge needs at least one mapping"},
        Refusal{"{direction: to_ros}", "mappings: must be a list of mappings"},
        Refusal{"- [1, 2", "mappings: not YAML: end of sequence flow not found (line 1)"},
        Refusal{kGood + "- {direction: to_ros, port: p, topic: /t, type: std_msgs/Int64}",
                "mapping 2 (port p): unknown type 'std_msgs/Int64' (the bridge carries "
                "std_msgs/Int32, std_msgs/Float64, std_msgs/String, geometry_msgs/Pose2D)"},
        Refusal{kGood + "- {direction: sideways, port: p, topic: /t, type: std_msgs/Int32}",
                "mapping 2 (port p): unknown direction 'sideways' (to_ros, from_ros, to_dds or "
                "from_dds)"},
        Refusal{kGood + "- {direction: to_ros, topic: /t, type: std_msgs/Int32}",
                "mapping 2: needs 'port'"},
        Refusal{kGood + "- {direction: to_ros, port: p, type: std_msgs/Int32}",
                "mapping 2 (port p): needs 'topic'"},
        Refusal{kGood + "- {direction: to_ros, port: 'a b', topic: /t, type: std_msgs/Int32}",
                "mapping 2 (port a b): port name 'a b' may hold only letters, digits, '_' and '-'"},
        Refusal{kGood + "- {direction: from_ros, port: ok, topic: /t, type: std_msgs/Int32}",
                "mapping 2 (port ok): another mapping makes a port of that name already"},
        Refusal{kGood + "- {direction: to_ros, port: p, topic: '~private', type: std_msgs/Int32}",
                "mapping 2 (port p): topic '~private' is private to a node; give it a global or "
                "relative name"},
        Refusal{kGood + "- {direction: to_dds, port: p, topic: /a//b, type: std_msgs/Int32}",
                "mapping 2 (port p): ROS refuses the topic name '/a//b': it has an empty part"},
        Refusal{kGood + "- {direction: to_ros, port: p, topic: /t, type: std_msgs/Int32, tpoic: x}",
                "mapping 2 (port p): unknown key 'tpoic' (direction, port, topic, type, qos)"},
        Refusal{kGood + "- {direction: to_ros, port: p, topic: /t, type: std_msgs/Int32,"
                        " qos: {depth: 3}}",
                "mapping 2 (port p): unknown qos option 'depth' for to_ros (queue_size, latch)"},
        Refusal{kGood + "- {direction: to_dds, port: p, topic: /t, type: std_msgs/Int32,"
                        " qos: {reliability: sometimes}}",
                "mapping 2 (port p): qos 'reliability' must be reliable, best_effort"},
        Refusal{kGood + "- {direction: to_dds, port: p, topic: /t, type: std_msgs/Int32,"
                        " qos: {depth: 0}}",
                "mapping 2 (port p): qos 'depth' must lie between 1 and 100000, not 0"},
        Refusal{kGood + "- {direction: from_dds, port: p, topic: /t, type: std_msgs/Int32,"
                        " qos: {domain: many}}",
                "mapping 2 (port p): qos 'domain' must be a whole number"}));

TEST(BridgeMappingTest, RefusesTopicNamesRosRefuses) {
  // A space, a leading digit and a hyphen, one fault each. The inner single quotes are YAML's and
  // not part of the topic name.
  for (const std::string topic : {"'/a topic'", "9lives", "'/x-y'"}) {
    std::vector<Mapping> m;
    const std::string reason = MappingParser::parse(
        "- {direction: to_ros, port: p, topic: " + topic + ", type: std_msgs/Int32}", m);
    // Searching backwards from position 0 can match only at the start, so this tests the prefix
    // and leaves the rest of the reason open.
    EXPECT_EQ(reason.rfind("mapping 1 (port p): ROS refuses the topic name ", 0), 0u) << reason;
  }
}

}  // namespace
