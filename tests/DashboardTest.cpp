// flowctl dashboard against real processes, over plain HTTP: who gets in,
// what the snapshots and event streams carry, plots, and the controls'
// refusals next to the command line's.

#include <atomic>
#include <thread>

#include "DashboardFixture.h"
#include "tools/flowctl/DashboardAccess.h"

namespace {

using flowctl::DashboardAccess;

TEST(DashboardAccessTest, TokenIsRequiredOffLoopbackOrWithControls) {
  struct Case {
    const char* host;
    bool control;
    bool required;
  };
  for (const Case& c : {Case{"127.0.0.1", false, false}, Case{"localhost", false, false},
                        Case{"::1", false, false}, Case{"127.0.0.1", true, true},
                        Case{"0.0.0.0", false, true}, Case{"192.0.2.7", false, true}})
    EXPECT_EQ(DashboardAccess::tokenRequired(c.host, c.control), c.required) << c.host << " " << c.control;
  const std::string token = DashboardAccess::generateToken();
  EXPECT_EQ(token.size(), 32u);
  EXPECT_NE(token, DashboardAccess::generateToken());
  EXPECT_TRUE(DashboardAccess::sameSecret(token, token));
  // Near misses of different kinds: nothing, one character short (31), one too many (33), and the
  // right length with other content.
  for (const std::string& wrong : {std::string(), token.substr(1), token + "0", std::string(32, '0')})
    EXPECT_FALSE(DashboardAccess::sameSecret(wrong, token)) << wrong;
}

class DashboardTest : public DashboardFixture {};

// Starts the dashboard without --allow-control, so no token is printed and plain requests must
// succeed, while a request under a foreign Host or to the controls must still be refused.
TEST_F(DashboardTest, ReadOnlyOnLoopbackNeedsNoTokenButTheControlsDo) {
  startDashboard({});
  EXPECT_TRUE(m_token.empty());
  httplib::Client c = client();
  auto page = c.Get("/");
  // The result is empty when the request itself failed, so it is checked before the status is read
  // through it.
  ASSERT_TRUE(page);
  EXPECT_EQ(page->status, 200);
  EXPECT_NE(page->body.find("/assets/uPlot.iife.min.js"), std::string::npos);
  // Another name for this host is how a rebinding site would reach it.
  auto rebound = c.Get("/api/snapshot", {{"Host", "attacker.example:" + std::to_string(m_port)}});
  ASSERT_TRUE(rebound);
  EXPECT_EQ(rebound->status, 401);
  auto post = c.Post("/api/control", {{"Origin", base()}}, R"({"action":"activate","component":"Tavrin0.rtc"})",
                     "application/json");
  ASSERT_TRUE(post);
  // The Origin sent is the dashboard's own, so the refusal comes from the controls being off and
  // not from a foreign page.
  EXPECT_EQ(post->status, 403);
}

TEST_F(DashboardTest, WithControlsEveryRequestNeedsTheToken) {
  startDashboard({"--allow-control"});
  ASSERT_EQ(m_token.size(), 32u) << "no token printed";
  const std::string cookie = std::string(DashboardAccess::kCookie) + "=" + m_token;
  struct Case {
    std::string path;
    httplib::Headers headers;
    int status;
  };
  // The token is accepted in three places: the Authorization header, the cookie and the query. The
  // row with "other=1; " puts another cookie in front, so the token's cookie must be found
  // wherever it stands. The icon is the one path answered without a token, with an empty 204.
  const std::vector<Case> cases{
      {"/", {}, 401},
      {"/api/snapshot", {}, 401},
      {"/assets/dashboard.js", {}, 401},
      {"/favicon.ico", {}, 204},
      {"/api/snapshot", {{"Authorization", "Bearer " + std::string(32, '0')}}, 401},
      {"/api/snapshot", {{"Cookie", std::string(DashboardAccess::kCookie) + "=nope"}}, 401},
      {"/api/snapshot", bearer(), 200},
      {"/api/snapshot", {{"Cookie", "other=1; " + cookie}}, 200},
      {"/api/snapshot?token=" + m_token, {}, 200},
      {"/assets/dashboard.js", bearer(), 200},
  };
  // One client serves all rows without mixing them up: it keeps no cookies, so each request
  // carries just the headers of its row.
  httplib::Client c = client();
  for (const Case& k : cases) {
    auto r = c.Get(k.path.c_str(), k.headers);
    ASSERT_TRUE(r) << k.path;
    EXPECT_EQ(r->status, k.status) << k.path << " " << (k.headers.empty() ? "" : k.headers.begin()->second);
  }
  // The page's first load with the token sets the cookie and leaves the
  // token out of the address.
  auto first = c.Get(("/?token=" + m_token).c_str());
  ASSERT_TRUE(first);
  // The client does not follow redirects by default, which is why the 303 and its headers can be
  // seen here.
  EXPECT_EQ(first->status, 303);
  EXPECT_EQ(first->get_header_value("Location"), "/");
  const std::string setCookie = first->get_header_value("Set-Cookie");
  // Searching backwards from position 0 can only match at the start, so this is a prefix test. The
  // semicolon makes sure the value ends right after the token.
  EXPECT_EQ(setCookie.rfind(cookie + ";", 0), 0u) << setCookie;
  EXPECT_NE(setCookie.find("HttpOnly"), std::string::npos);
  EXPECT_NE(setCookie.find("SameSite=Strict"), std::string::npos);
}

TEST_F(DashboardTest, EventsCarryTheSystemAndARateOnceSamplesFlow) {
  startDashboard({});
  const nlohmann::json first = snapshot();
  std::set<std::string> names;
  for (const auto& component : first["components"]) names.insert(component["name"]);
  EXPECT_EQ(names, (std::set<std::string>{"Tavrin0.rtc", "Tavrin1.rtc"}));
  // Points into first, which therefore stays a named variable until the end of the test.
  const nlohmann::json* edge = connectionIn(first, m_connection);
  ASSERT_NE(edge, nullptr) << first.dump();
  EXPECT_EQ((*edge)["from"], "Tavrin0.rtc:out");
  EXPECT_EQ((*edge)["to"], "Tavrin1.rtc:in");
  EXPECT_EQ((*edge)["state"], "live");
  // Graphviz writes the id's dashes as character references.
  const std::string drawnId = std::regex_replace(m_connection, std::regex("-"), "&#45;");
  EXPECT_NE(first["svg"].get<std::string>().find("id=\"" + drawnId + "\""), std::string::npos);

  // At 200 a second, 100000 samples last 500 s, far longer than the 20 s allowed below, so the
  // flow cannot run dry during the wait.
  startFlowctl({"inject", "Tavrin0.rtc:in", "--count", "100000", "--rate", "200"}, "inject");
  double rate = 0;
  // Each try opens a new event stream and reads one snapshot. A missing connection or a rate that
  // is not a number counts as 0, so the wait goes on.
  ASSERT_TRUE(proc::waitUntil([&] {
    const nlohmann::json s = snapshot();
    const nlohmann::json* c = connectionIn(s, m_connection);
    rate = c != nullptr && (*c)["samples_per_s"].is_number() ? (*c)["samples_per_s"].get<double>() : 0;
    return rate > 0;
  }, std::chrono::seconds(20)));
  EXPECT_GT(rate, 0);
}

TEST_F(DashboardTest, APlotGetsTheInjectedValuesAndItsConnectionGoesWithIt) {
  startDashboard({});
  std::vector<nlohmann::json> got;
  // Reading blocks until three events have come, so it runs in its own thread while this one
  // starts the injection. Nothing touches got until the join.
  std::thread reader([&] { got = events("/api/plot?port=Tavrin0.rtc:out", "samples", 3); });
  // Samples keep coming until the plot has had three of them.
  proc::Process& inject =
      startFlowctl({"inject", "Tavrin0.rtc:in", "--count", "100000", "--rate", "20", "--", "-4242"}, "inject");
  // The join comes before the kill because the reader still needs samples until it has its three
  // events; its own time limit keeps the join from lasting forever.
  reader.join();
  inject.kill();
  std::vector<long> values;
  // An event holds an array of samples, so the values are flattened before they are compared.
  for (const auto& event : got)
    for (const auto& s : event["samples"]) values.push_back(s["v"]["data"].get<long>());
  EXPECT_EQ(values, std::vector<long>(3, -4242));
  // The page went: so does the dashboard's connection to the port.
  EXPECT_TRUE(proc::waitUntil([&] {
    const proc::RunResult shown = flowctl({"show", "Tavrin0.rtc:out"});
    // A show that fails would not contain the name either, so its exit code must be 0 before the
    // absence counts.
    return shown.code == 0 && shown.out.find("flowctl-dashboard") == std::string::npos;
  }));
}

TEST_F(DashboardTest, ControlsRefuseAsTheCommandLineDoes) {
  startDashboard({"--allow-control"});
  httplib::Client c = client();
  httplib::Headers page = bearer();
  page.emplace("Origin", base());
  // Gives the HTTP status and the parsed answer, or status 0 when no response came. Parsing is
  // told not to throw, so a body that is not JSON fails the expectations instead of ending the
  // test with an exception.
  const auto ask = [&](const nlohmann::json& request, const httplib::Headers& headers) {
    auto r = c.Post("/api/control", headers, request.dump(), "application/json");
    return r ? std::make_pair(r->status, nlohmann::json::parse(r->body, nullptr, false))
             : std::make_pair(0, nlohmann::json());
  };
  // A second connection with the same ports and settings.
  const proc::RunResult cli = flowctl({"connect", "Tavrin0.rtc:out", "Tavrin1.rtc:in"});
  // The set-up already connected these two ports, so the command line refuses as well, and its
  // error text is what the dashboard's answer is measured against.
  ASSERT_EQ(cli.code, 1);
  const auto [status, answer] = ask({{"action", "connect"}, {"from", "Tavrin0.rtc:out"}, {"to", "Tavrin1.rtc:in"}}, page);
  // A refusal by the system is still an answered request: HTTP says 200, and the body carries ok
  // as false with the command line's exit code as status.
  EXPECT_EQ(status, 200);
  EXPECT_EQ(answer["ok"], false);
  EXPECT_EQ(answer["status"], 1);
  // Only the last "flowctl: " line is compared, so other output before it does not matter. The
  // dashboard's message comes without that prefix and the newline, so both are added.
  EXPECT_EQ("flowctl: " + answer["message"].get<std::string>() + "\n", cli.err.substr(cli.err.rfind("flowctl: ")));

  const proc::RunResult missing = flowctl({"activate", "Nobody.rtc"});
  const auto [s2, a2] = ask({{"action", "activate"}, {"component", "Nobody.rtc"}}, page);
  EXPECT_EQ(a2["ok"], false);
  EXPECT_EQ("flowctl: " + a2["message"].get<std::string>() + "\n", missing.err);

  const auto [s3, a3] = ask({{"action", "deactivate"}, {"component", "Tavrin1.rtc"}}, page);
  EXPECT_EQ(a3["ok"], true) << a3.dump();
  // The answer to the control request does not have to coincide with a snapshot showing the new
  // state, so snapshots are read until one does.
  EXPECT_TRUE(proc::waitUntil([&] {
    const nlohmann::json s = snapshot();
    for (const auto& comp : s["components"])
      if (comp["name"] == "Tavrin1.rtc") return comp["state"] == "INACTIVE";
    return false;
  }));

  // From another site's page, or without the token: refused before anything is done.
  httplib::Headers foreign = bearer();
  foreign.emplace("Origin", "http://attacker.example");
  // Each request breaks one rule only, and the codes tell them apart: a valid token with a foreign
  // Origin gives 403, the right Origin without a token gives 401.
  EXPECT_EQ(ask({{"action", "activate"}, {"component", "Tavrin1.rtc"}}, foreign).first, 403);
  EXPECT_EQ(ask({{"action", "activate"}, {"component", "Tavrin1.rtc"}}, {{"Origin", base()}}).first, 401);
}

}  // namespace
