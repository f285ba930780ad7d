// The bridge against DDS peers written here with Cyclone DDS on the ROS 2
// types (peers/ros2/Ros2WireTypes.idl), on the topic names a ROS 2 node
// uses (rt/NAME), in a loopback domain of the test's own.

#include <dds/dds.h>
#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "BridgeFixture.h"
#include "Ros2WireTypes.h"

namespace {

// The configuration the bridge ships for ROS 2 nodes on its host, which is
// what its participant runs on by default: the test's participant finds
// the bridge's through it.
const char* const kLoopback = "file://" TAVRIN_BRIDGE_LOOPBACK_XML;

// The test's DDS participant, with readers and writers of its own.
class DdsPeers {
 public:
  explicit DdsPeers(int domain) {
    m_domain = dds_create_domain(static_cast<dds_domainid_t>(domain), kLoopback);
    if (m_domain > 0)
      m_participant = dds_create_participant(static_cast<dds_domainid_t>(domain), nullptr, nullptr);
  }
  ~DdsPeers() {
    dds_delete(m_participant);
    if (m_domain > 0) dds_delete(m_domain);
  }
  // Both made: the domain on the loopback configuration (else the
  // participant would be on Cyclone's default one, on the network).
  bool ok() const { return m_domain > 0 && m_participant > 0; }

  // ROS 2's default QoS (reliable, keep last 10, volatile) unless changed.
  dds_entity_t reader(const dds_topic_descriptor_t* type, const std::string& topic,
                      const std::function<void(dds_qos_t*)>& change = {}) {
    return endpoint(type, topic, change, true);
  }
  dds_entity_t writer(const dds_topic_descriptor_t* type, const std::string& topic) {
    return endpoint(type, topic, {}, false);
  }

 private:
  dds_entity_t endpoint(const dds_topic_descriptor_t* type, const std::string& topic,
                        const std::function<void(dds_qos_t*)>& change, bool reader) {
    dds_qos_t* qos = dds_create_qos();
    dds_qset_reliability(qos, DDS_RELIABILITY_RELIABLE, DDS_SECS(1));
    dds_qset_history(qos, DDS_HISTORY_KEEP_LAST, 10);
    if (change) change(qos);
    const dds_entity_t t = dds_create_topic(m_participant, type, topic.c_str(), nullptr, nullptr);
    const dds_entity_t e = reader ? dds_create_reader(m_participant, t, qos, nullptr)
                                  : dds_create_writer(m_participant, t, qos, nullptr);
    dds_delete_qos(qos);
    return e;
  }

  dds_entity_t m_domain = 0;
  dds_entity_t m_participant = 0;
};

bool readerMatched(dds_entity_t reader) {
  return proc::waitUntil([&] {
    dds_subscription_matched_status_t s{};
    return dds_get_subscription_matched_status(reader, &s) == DDS_RETCODE_OK && s.current_count > 0;
  });
}
bool writerMatched(dds_entity_t writer) {
  return proc::waitUntil([&] {
    dds_publication_matched_status_t s{};
    return dds_get_publication_matched_status(writer, &s) == DDS_RETCODE_OK && s.current_count > 0;
  });
}

// The first publication matched with `reader`: its topic and type names as
// they travel in discovery, and its QoS.
struct Publication {
  std::string topic;
  std::string type;
  dds_reliability_kind_t reliability = DDS_RELIABILITY_BEST_EFFORT;
  dds_durability_kind_t durability = DDS_DURABILITY_VOLATILE;
};
Publication matchedPublication(dds_entity_t reader) {
  Publication p;
  dds_instance_handle_t handle = 0;
  if (dds_get_matched_publications(reader, &handle, 1) < 1) return p;
  dds_builtintopic_endpoint_t* ep = dds_get_matched_publication_data(reader, handle);
  if (ep == nullptr) return p;
  p.topic = ep->topic_name;
  p.type = ep->type_name;
  dds_duration_t blocking = 0;
  dds_qget_reliability(ep->qos, &p.reliability, &blocking);
  dds_qget_durability(ep->qos, &p.durability);
  dds_builtintopic_free_endpoint(ep);
  return p;
}

// Every sample `reader` takes within a wait that ends once `done` holds,
// each shown by `show`.
std::vector<std::string> takeUntil(dds_entity_t reader, const std::function<std::string(const void*)>& show,
                                   const std::function<bool(const std::vector<std::string>&)>& done) {
  std::vector<std::string> got;
  proc::waitUntil([&] {
    void* samples[16] = {};
    dds_sample_info_t infos[16];
    const dds_return_t n = dds_take(reader, samples, infos, 16, 16);
    for (dds_return_t i = 0; i < n; ++i)
      if (infos[i].valid_data) got.push_back(show(samples[i]));
    if (n > 0) dds_return_loan(reader, samples, n);
    return done(got);
  });
  return got;
}

std::string number(double v) {
  std::ostringstream out;
  out << v;
  return out.str();
}

// One message type: the value flowctl injects and how the test's reader
// shows what came of it; what the test's writer sends and what flowctl
// echo shows of it.
struct DdsCase {
  std::string name;
  std::string rosType;
  const dds_topic_descriptor_t* type;
  std::string wireType;
  std::string inject;
  std::function<std::string(const void*)> show;
  std::string shown;
  std::function<dds_return_t(dds_entity_t)> write;
  std::string tavrinShows;
};

const std::vector<DdsCase>& cases() {
  static const std::vector<DdsCase> all{
      {"int", "std_msgs/Int32", &std_msgs_msg_dds__Int32__desc, "std_msgs::msg::dds_::Int32_",
       R"({"data": -7})",
       [](const void* s) { return std::to_string(static_cast<const std_msgs_msg_dds__Int32_*>(s)->data); },
       "-7",
       [](dds_entity_t w) {
         std_msgs_msg_dds__Int32_ m{42};
         return dds_write(w, &m);
       },
       R"("data":42})"},
      {"double", "std_msgs/msg/Float64", &std_msgs_msg_dds__Float64__desc,
       "std_msgs::msg::dds_::Float64_", R"({"data": 2.5})",
       [](const void* s) { return number(static_cast<const std_msgs_msg_dds__Float64_*>(s)->data); },
       "2.5",
       [](dds_entity_t w) {
         std_msgs_msg_dds__Float64_ m{-0.125};
         return dds_write(w, &m);
       },
       R"("data":-0.125})"},
      {"string", "std_msgs/String", &std_msgs_msg_dds__String__desc, "std_msgs::msg::dds_::String_",
       R"({"data": "tavrin says hi"})",
       [](const void* s) { return std::string(static_cast<const std_msgs_msg_dds__String_*>(s)->data); },
       "tavrin says hi",
       [](dds_entity_t w) {
         char text[] = "hello bridge";
         std_msgs_msg_dds__String_ m{text};
         return dds_write(w, &m);
       },
       R"("data":"hello bridge"})"},
      {"pose", "geometry_msgs/Pose2D", &geometry_msgs_msg_dds__Pose2D__desc,
       "geometry_msgs::msg::dds_::Pose2D_", R"({"data": {"x": 1.5, "y": -2.0, "heading": 0.25}})",
       [](const void* s) {
         const auto* p = static_cast<const geometry_msgs_msg_dds__Pose2D_*>(s);
         return number(p->x) + " " + number(p->y) + " " + number(p->theta);
       },
       "1.5 -2 0.25",
       [](dds_entity_t w) {
         geometry_msgs_msg_dds__Pose2D_ m{3.0, 4.0, -1.5};
         return dds_write(w, &m);
       },
       R"("data":{"x":3.0,"y":4.0,"heading":-1.5}})"},
  };
  return all;
}

class BridgeDdsTest : public BridgeFixture {};

TEST_F(BridgeDdsTest, EveryTypeCrossesInBothDirectionsUnderRos2Names) {
  std::string yaml = "mappings:\n";
  for (const auto& c : cases()) {
    yaml += "  - {direction: to_dds, port: to_" + c.name + ", topic: /tavrin_" + c.name +
            ", type: " + c.rosType + "}\n";
    yaml += "  - {direction: from_dds, port: from_" + c.name + ", topic: dds_" + c.name +
            ", type: " + c.rosType + "}\n";
  }
  startBridge(yaml);
  DdsPeers peers(domainId());
  ASSERT_TRUE(peers.ok());

  std::vector<dds_entity_t> readers, writers;
  std::vector<proc::Process*> echoes;
  for (const auto& c : cases()) {
    readers.push_back(peers.reader(c.type, "rt/tavrin_" + c.name));
    writers.push_back(peers.writer(c.type, "rt/dds_" + c.name));
    echoes.push_back(&startFlowctl(
        {"echo", "Bridge0.rtc:from_" + c.name, "--format", "json", "--subscription", "flush"},
        "echo-" + c.name));
  }
  for (std::size_t i = 0; i < cases().size(); ++i) {
    const DdsCase& c = cases()[i];
    SCOPED_TRACE(c.rosType);
    ASSERT_GT(readers[i], 0);
    ASSERT_GT(writers[i], 0);
    // Tavrin to DDS: the bridge's writer is found under ROS 2's names.
    ASSERT_TRUE(readerMatched(readers[i]));
    const Publication pub = matchedPublication(readers[i]);
    EXPECT_EQ(pub.topic, "rt/tavrin_" + c.name);
    EXPECT_EQ(pub.type, c.wireType);
    ASSERT_EQ(flowctl({"inject", "Bridge0.rtc:to_" + c.name, c.inject}).code, 0);
    const auto got = takeUntil(readers[i], c.show, [](const auto& g) { return !g.empty(); });
    EXPECT_EQ(got, std::vector<std::string>{c.shown});

    // DDS to Tavrin, once both the bridge's reader and flowctl listen.
    ASSERT_TRUE(writerMatched(writers[i]));
    ASSERT_TRUE(proc::waitUntil([&] { return portConnected("from_" + c.name); }));
    ASSERT_EQ(c.write(writers[i]), DDS_RETCODE_OK);
    const std::string line = firstLine(*echoes[i]);
    EXPECT_NE(line.find(c.tavrinShows), std::string::npos) << line << echoes[i]->err();
    EXPECT_EQ(health("from_" + c.name, "bridged"), "1");
    EXPECT_EQ(health("to_" + c.name, "bridged"), "1");
  }

  // A peer that goes away holds up no mapping, its own included.
  dds_delete(readers[0]);
  ASSERT_TRUE(waitHealth("to_int", "peers", "0"));
  ASSERT_EQ(flowctl({"inject", "Bridge0.rtc:to_int", cases()[0].inject}).code, 0);
  ASSERT_EQ(flowctl({"inject", "Bridge0.rtc:to_double", cases()[1].inject}).code, 0);
  EXPECT_EQ(takeUntil(readers[1], cases()[1].show, [](const auto& g) { return !g.empty(); }),
            std::vector<std::string>{"2.5"});
  EXPECT_EQ(health("to_int", "bridged"), "2");
  EXPECT_EQ(health("to_int", "dropped"), "0");
}

// One component feeding the bridge and fed by it, both with Flush: no loop,
// as nothing passes through the bridge inside a call.
TEST_F(BridgeDdsTest, AComponentMayFeedTheBridgeAndBeFedByIt) {
  startBridge(
      "mappings:\n"
      "  - {direction: to_dds, port: out, topic: /from_tavrin, type: std_msgs/Int32}\n"
      "  - {direction: from_dds, port: in, topic: /to_tavrin, type: std_msgs/Int32}\n");
  proc::Process& tavrin = startComponent("Tavrin0.rtc");
  const auto there = flowctl({"connect", "Tavrin0.rtc:out", "Bridge0.rtc:out"});
  ASSERT_EQ(there.code, 0) << there.err;
  const auto back = flowctl({"connect", "Bridge0.rtc:in", "Tavrin0.rtc:in"});
  ASSERT_EQ(back.code, 0) << back.err;

  // A DDS sample goes in through the bridge, through Tavrin0 and out again.
  DdsPeers peers(domainId());
  ASSERT_TRUE(peers.ok());
  const dds_entity_t writer = peers.writer(&std_msgs_msg_dds__Int32__desc, "rt/to_tavrin");
  const dds_entity_t reader = peers.reader(&std_msgs_msg_dds__Int32__desc, "rt/from_tavrin");
  ASSERT_TRUE(writerMatched(writer));
  ASSERT_TRUE(readerMatched(reader));
  std_msgs_msg_dds__Int32_ sample{11};
  ASSERT_EQ(dds_write(writer, &sample), DDS_RETCODE_OK);
  EXPECT_EQ(takeUntil(reader, cases()[0].show, [](const auto& g) { return !g.empty(); }),
            std::vector<std::string>{"11"});
  EXPECT_EQ(proc::countLines(tavrin.out(), "callback DirectInOut called"), 1u);
}

// ROS 2's defaults (reliable, keep last 10, volatile) and the mapping's qos
// options, as a late reader and the discovered writer show them.
TEST_F(BridgeDdsTest, QosDefaultsAreRos2sAndTheMappingChangesThem) {
  startBridge(
      "mappings:\n"
      "  - {direction: to_dds, port: plain, topic: /qos_plain, type: std_msgs/Int32}\n"
      "  - {direction: to_dds, port: loose, topic: /qos_loose, type: std_msgs/Int32,"
      " qos: {reliability: best_effort}}\n"
      "  - {direction: to_dds, port: kept, topic: /qos_kept, type: std_msgs/Int32,"
      " qos: {durability: transient_local}}\n"
      "  - {direction: to_dds, port: three, topic: /qos_three, type: std_msgs/Int32,"
      " qos: {durability: transient_local, history: keep_last, depth: 3}}\n");
  DdsPeers peers(domainId());
  ASSERT_TRUE(peers.ok());

  // Twelve samples before any reader: a transient-local writer keeps as
  // many of the newest as its history holds for readers that come later.
  std::vector<std::string> twelve{"inject", ""};
  for (int i = 1; i <= 12; ++i) twelve.push_back(std::to_string(i));
  for (const char* port : {"kept", "three"}) {
    twelve[1] = std::string("Bridge0.rtc:") + port;
    ASSERT_EQ(flowctl(twelve).code, 0);
    EXPECT_EQ(health(port, "bridged"), "12");
  }
  const auto show = [](const void* s) {
    return std::to_string(static_cast<const std_msgs_msg_dds__Int32_*>(s)->data);
  };
  const auto late = [](dds_qos_t* q) {
    dds_qset_durability(q, DDS_DURABILITY_TRANSIENT_LOCAL);
    dds_qset_history(q, DDS_HISTORY_KEEP_ALL, 0);
  };
  const auto untilTwelve = [](const std::vector<std::string>& g) {
    return !g.empty() && g.back() == "12";
  };
  const auto kept = takeUntil(peers.reader(&std_msgs_msg_dds__Int32__desc, "rt/qos_kept", late),
                              show, untilTwelve);
  EXPECT_EQ(kept, (std::vector<std::string>{"3", "4", "5", "6", "7", "8", "9", "10", "11", "12"}));
  const auto three = takeUntil(peers.reader(&std_msgs_msg_dds__Int32__desc, "rt/qos_three", late),
                               show, untilTwelve);
  EXPECT_EQ(three, (std::vector<std::string>{"10", "11", "12"}));

  // Best-effort readers match any writer and see its QoS.
  const auto anyWriter = [](dds_qos_t* q) {
    dds_qset_reliability(q, DDS_RELIABILITY_BEST_EFFORT, 0);
  };
  const dds_entity_t plain = peers.reader(&std_msgs_msg_dds__Int32__desc, "rt/qos_plain", anyWriter);
  const dds_entity_t loose = peers.reader(&std_msgs_msg_dds__Int32__desc, "rt/qos_loose", anyWriter);
  ASSERT_TRUE(readerMatched(plain));
  ASSERT_TRUE(readerMatched(loose));
  EXPECT_EQ(matchedPublication(plain).reliability, DDS_RELIABILITY_RELIABLE);
  EXPECT_EQ(matchedPublication(plain).durability, DDS_DURABILITY_VOLATILE);
  EXPECT_EQ(matchedPublication(loose).reliability, DDS_RELIABILITY_BEST_EFFORT);
  // A reliable reader does not match a best-effort writer, as in ROS 2.
  const dds_entity_t strict = peers.reader(&std_msgs_msg_dds__Int32__desc, "rt/qos_loose");
  const dds_entity_t strictPlain = peers.reader(&std_msgs_msg_dds__Int32__desc, "rt/qos_plain");
  ASSERT_TRUE(readerMatched(strictPlain));
  dds_subscription_matched_status_t s{};
  dds_get_subscription_matched_status(strict, &s);
  EXPECT_EQ(s.current_count, 0u);
}

// Hosted by tavrin-host (the module Bridge, its mappings under its instance
// name in the host's --params-file), the bridge works as the process does.
TEST_F(BridgeDdsTest, HostedByTavrinHostItBridgesAsTheProcessDoes) {
  const std::string params = m_dir.file("hosted.yaml");
  std::ofstream(params) << "Bridge0:\n"
                           "  mappings:\n"
                           "    - {direction: to_dds, port: out, topic: /hosted, type: std_msgs/Int32}\n";
  m_components.emplace_back(std::vector<std::string>{proc::binDir() + "/tavrin-host", "--naming",
                                                     m_naming.address(), "--module", "Bridge",
                                                     "--params-file", params},
                            m_dir.file("host.out"), m_dir.file("host.err"));
  ASSERT_TRUE(waitUntilBound("Bridge0.rtc")) << m_components.back().err();
  DdsPeers peers(domainId());
  ASSERT_TRUE(peers.ok());
  const dds_entity_t reader = peers.reader(&std_msgs_msg_dds__Int32__desc, "rt/hosted");
  ASSERT_TRUE(readerMatched(reader));
  ASSERT_EQ(flowctl({"inject", "Bridge0.rtc:out", "5"}).code, 0);
  EXPECT_EQ(takeUntil(reader, cases()[0].show, [](const auto& g) { return !g.empty(); }),
            std::vector<std::string>{"5"});
  EXPECT_EQ(health("out", "bridged"), "1");
}

}  // namespace
