// flowctl foxglove against real components, with a Foxglove client
// written apart (tests/mcap/foxglove-client.js on @foxglove/ws-protocol
// and ws): channels that follow the naming service, a subscription that
// carries injected values and ends its observer connection, and who may
// connect.

#include <gtest/gtest.h>

#include <csignal>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "FlowctlFixture.h"
#include "McapReaderSupport.h"

using flowctltest::linesOf;
using nlohmann::json;

class FoxgloveTest : public FlowctlFixture {
 protected:
  std::size_t connections(const std::string& component, const std::string& name) {
    RTC::PortService_var p = port(component, name);
    RTC::ConnectorProfileList_var list = p->get_connector_profiles();
    return list->length();
  }

  // flowctl foxglove on a free loopback port, waited for until it listens.
  proc::Process& startServer(const std::vector<std::string>& extra = {}) {
    m_port = proc::freePort();
    std::vector<std::string> args{"foxglove", "--listen", "127.0.0.1:" + std::to_string(m_port),
                                  "--period", "200", "--subscription", "flush"};
    args.insert(args.end(), extra.begin(), extra.end());
    proc::Process& server = startFlowctl(args, "foxglove-" + std::to_string(m_port));
    EXPECT_TRUE(proc::waitUntil([&] { return proc::portAnswers(m_port); }))
        << "flowctl foxglove did not listen: " << server.err();
    return server;
  }

  std::string url(const std::string& rest = "") const {
    return "ws://127.0.0.1:" + std::to_string(m_port) + rest;
  }

  proc::Process& startClient(const std::vector<std::string>& args, const std::string& tag) {
    m_tools.emplace_back(readers::node("foxglove-client.js", args), m_dir.file(tag + ".out"),
                         m_dir.file(tag + ".err"));
    return m_tools.back();
  }

  // The events of one kind a client printed.
  static std::vector<json> events(const proc::Process& client, const std::string& kind) {
    std::vector<json> out;
    for (const json& e : readers::jsonLines(client.out()))
      if (e.is_object() && e.value("event", "") == kind) out.push_back(e);
    return out;
  }

  int m_port = 0;
};

// A client sees every out-port as a channel, subscribes to one and gets
// the injected values with their time of receipt, then unsubscribes, which
// ends the observer connection; a component that starts is advertised, one
// that goes is unadvertised.
TEST_F(FoxgloveTest, ChannelsFollowTheSystemAndASubscriptionCarriesItsSamples) {
  startComponent("Tavrin0.rtc");
  startComponent("Tavrin1.rtc");
  proc::Process& server = startServer();
  proc::Process& client = startClient(
      {url(), "--topic", "Tavrin0.rtc/out", "--count", "3", "--gone", "Tavrin1.rtc/out", "--unsubscribe"},
      "client");
  ASSERT_TRUE(proc::waitUntil([&] { return !events(client, "subscribed").empty(); }))
      << client.out() << client.err() << server.err();
  ASSERT_TRUE(proc::waitUntil([&] { return connections("Tavrin0.rtc", "out") == 1; })) << server.err();
  EXPECT_EQ(connections("Tavrin1.rtc", "out"), 0u) << "only a subscribed port is followed";

  const unsigned long long before = readers::wallNs();
  ASSERT_EQ(flowctl({"inject", "Tavrin0.rtc:in", "10.100 5", "11.200 -7", "12.300 8"}).code, 0);
  ASSERT_TRUE(proc::waitUntil([&] { return events(client, "message").size() == 3; }))
      << client.out() << server.err();
  const unsigned long long after = readers::wallNs();
  ASSERT_TRUE(proc::waitUntil([&] { return !events(client, "unsubscribed").empty(); })) << client.out();
  EXPECT_TRUE(proc::waitUntil([&] { return connections("Tavrin0.rtc", "out") == 0; }))
      << "the observer connection outlived its last subscription";
  EXPECT_TRUE(client.running()) << "the client is still connected";

  startComponent("Tavrin2.rtc");
  ASSERT_TRUE(proc::waitUntil([&] { return client.out().find("\"Tavrin2.rtc/out\"") != std::string::npos; }))
      << client.out();
  m_components[1].signal(SIGTERM);  // Tavrin1 unbinds its name and ends
  ASSERT_EQ(client.exitCode(std::chrono::seconds(15)), 0) << client.out() << client.err();

  const std::vector<json> info = events(client, "serverInfo");
  ASSERT_EQ(info.size(), 1u);
  EXPECT_EQ(info[0]["name"], "flowctl foxglove");
  std::map<std::string, json> advertised;
  for (const json& a : events(client, "advertise"))
    for (const json& c : a["channels"]) advertised[c["topic"]] = c;
  for (const char* topic : {"Tavrin0.rtc/out", "Tavrin1.rtc/out", "Tavrin2.rtc/out"}) {
    ASSERT_EQ(advertised.count(topic), 1u) << topic << " in " << client.out();
    const json& c = advertised[topic];
    EXPECT_EQ(c["encoding"], "json");
    EXPECT_EQ(c["schemaEncoding"], "jsonschema");
    EXPECT_EQ(c["schemaName"], "RTC.TimedLong");
    EXPECT_EQ(json::parse(c["schema"].get<std::string>())["properties"]["data"]["type"], "integer");
  }
  EXPECT_EQ(advertised.count("Tavrin0.rtc/in"), 0u) << "in-ports are no channels";

  const std::vector<json> messages = events(client, "message");
  ASSERT_EQ(messages.size(), 3u);
  const long values[] = {5, -7, 8};
  const unsigned secs[] = {10, 11, 12};
  for (std::size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(messages[i]["data"]["data"], values[i]);
    EXPECT_EQ(messages[i]["data"]["tm"]["sec"], secs[i]);
    const unsigned long long received = std::stoull(messages[i]["timestamp"].get<std::string>());
    EXPECT_GE(received, before);
    EXPECT_LE(received, after);
  }
  const std::vector<json> gone = events(client, "unadvertise");
  ASSERT_EQ(gone.size(), 1u) << client.out();
  EXPECT_EQ(gone[0]["topics"], json::array({"Tavrin1.rtc/out"}));
  EXPECT_TRUE(server.running()) << server.err();
}

// Who may connect: with a token, only with it (in the address or as a
// bearer), a Host naming the server and the subprotocol; without one, any
// program on this machine, but browser pages only from the allowed
// origins. Bad options are one line and status 2.
TEST_F(FoxgloveTest, OnlyThoseAllowedConnect) {
  const std::string token = "0123456789abcdef-token";
  startServer({"--token", token});
  const std::string host = "127.0.0.1:" + std::to_string(m_port);
  const struct {
    std::vector<std::string> args;
    int code;  // 0 connected, 3 refused
    int status;
  } withToken[] = {
      {{url()}, 3, 401},
      {{url("/?token=wrong-token-of-length")}, 3, 401},
      {{url("/?token=" + token)}, 0, 0},
      {{url(), "--authorization", "Bearer " + token}, 0, 0},
      {{url("/?token=" + token), "--host", "evil.example:" + std::to_string(m_port)}, 3, 403},
      {{url("/?token=" + token), "--no-subprotocol"}, 3, 400},
  };
  for (const auto& c : withToken) {
    const proc::RunResult r = proc::run(readers::node("foxglove-client.js", c.args), m_dir);
    EXPECT_EQ(r.code, c.code) << c.args.back() << ": " << r.out << r.err;
    if (c.code == 3) {
      const std::vector<json> lines = readers::jsonLines(r.out);
      ASSERT_FALSE(lines.empty()) << r.err;
      EXPECT_EQ(lines.back()["status"], c.status) << c.args.back();
    }
  }

  startServer();
  const struct {
    std::string origin;
    int code;
  } origins[] = {{"", 0}, {"https://app.foxglove.dev", 0}, {"https://evil.example", 3}};
  for (const auto& c : origins) {
    std::vector<std::string> args{url()};
    if (!c.origin.empty()) args.insert(args.end(), {"--origin", c.origin});
    const proc::RunResult r = proc::run(readers::node("foxglove-client.js", args), m_dir);
    EXPECT_EQ(r.code, c.code) << c.origin << ": " << r.out << r.err;
  }

  const struct {
    std::vector<std::string> args;
    std::string said;
  } bad[] = {{{"foxglove", "--token", "short"}, "--token"},
             {{"foxglove", "--listen", "nowhere"}, "--listen"}};
  for (const auto& c : bad) {
    const auto r = flowctl(c.args);
    EXPECT_EQ(r.code, 2) << r.err;
    EXPECT_EQ(linesOf(r.err).size(), 1u) << r.err;
    EXPECT_NE(r.err.find(c.said), std::string::npos) << r.err;
  }
}
