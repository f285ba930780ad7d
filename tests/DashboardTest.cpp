// flowctl dashboard against real processes, over plain HTTP: who gets in,
// what the snapshots and event streams carry, plots, and the controls'
// refusals next to the command line's.

#include <atomic>
#include <set>
#include <sys/stat.h>
#include <thread>

#include "DashboardFixture.h"
#include "tools/flowctl/recording/McapReader.h"
#include "tools/flowctl/dashboard/DashboardAccess.h"
#include "tools/flowctl/dashboard/DashboardServer.h"

namespace {

using flowctl::DashboardAccess;

// The rule is called directly, without a dashboard process. A token is needed as soon as one of
// two things holds: controls are on, even on loopback, or the listen host is not loopback. The
// wildcard host counts as not loopback, because it also takes connections from other machines.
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
  // The length is part of what other tests rely on: the controls test expects a printed token of
  // 32 characters, and startDashboard() finds it by a pattern of lower-case hex digits.
  EXPECT_EQ(token.size(), 32u);
  EXPECT_NE(token, DashboardAccess::generateToken());
  EXPECT_TRUE(DashboardAccess::sameSecret(token, token));
  // Near misses on length and on content: empty, the first character missing, one character too
  // many (the whole token is its prefix), and one of the right length. A comparison that stopped
  // at the shorter string would let some of these through.
  for (const std::string& wrong : {std::string(), token.substr(1), token + "0", std::string(32, '0')})
    EXPECT_FALSE(DashboardAccess::sameSecret(wrong, token)) << wrong;
}

class DashboardTest : public DashboardFixture {
 protected:
  // `headers` and `count` more, each of its own name.
  static httplib::Headers manyHeaders(httplib::Headers headers, int count) {
    // The headers come in by value, so the caller's set is unchanged. Distinct names make the
    // result grow by exactly `count` fields: bearer() with 90 more gives 91 entries, before what
    // the client adds itself.
    for (int i = 0; i < count; ++i) headers.emplace("X-Filler-" + std::to_string(i), "1");
    return headers;
  }
};

TEST_F(DashboardTest, ReadOnlyOnLoopbackNeedsNoTokenButTheControlsDo) {
  startDashboard({});
  // startDashboard() leaves m_token empty when the dashboard's error output holds no token, so
  // this checks that none was printed.
  EXPECT_TRUE(m_token.empty());
  httplib::Client c = client();
  auto page = c.Get("/");
  // The result is false when no HTTP answer came at all; it has to be checked with ASSERT before
  // the response is dereferenced below.
  ASSERT_TRUE(page);
  EXPECT_EQ(page->status, 200);
  EXPECT_NE(page->body.find("/assets/uPlot.iife.min.js"), std::string::npos);
  // Another name for this host is how a rebinding site would reach it.
  auto rebound = c.Get("/api/snapshot", {{"Host", "attacker.example:" + std::to_string(m_port)}});
  ASSERT_TRUE(rebound);
  // Although no token is asked for here, the Host header still has to name the dashboard itself,
  // so a page loaded under another name gets nothing.
  EXPECT_EQ(rebound->status, 401);
  // The Origin is the dashboard's own and the body is a well-formed request, so neither explains
  // the 403: the controls are off without --allow-control.
  auto post = c.Post("/api/control", {{"Origin", base()}}, R"({"action":"activate","component":"Tavrin0.rtc"})",
                     "application/json");
  ASSERT_TRUE(post);
  EXPECT_EQ(post->status, 403);
}

TEST_F(DashboardTest, OnlyTheDashboardsOwnNamesPassTheHostCheck) {
  startDashboard({});
  const std::string port = ":" + std::to_string(m_port);
  struct Case {
    std::string host;
    int status;
  };
  // The name must match as a whole, with letter case ignored, and the port must be there and be
  // the right one. Matching by prefix would accept several of the refused entries, and another
  // address of the loopback range is refused as well.
  const std::vector<Case> cases{
      {"127.0.0.1" + port, 200},
      {"localhost" + port, 200},
      {"LocalHost" + port, 200},
      {"[::1]" + port, 200},
      // Names a rebinding site can point here, and near misses.
      {"127.evil.example" + port, 401},
      {"127.0.0.1.evil.example" + port, 401},
      {"localhost.evil.example" + port, 401},
      {"attacker.example" + port, 401},
      {"127.0.0.2" + port, 401},
      {"127.0.0.1:" + std::to_string(m_port + 1), 401},
      {"127.0.0.1", 401},
      {"", 401},
  };
  httplib::Client c = client();
  for (const Case& k : cases) {
    // A 503 means the request got past the Host check, so it is counted as 200 below. A name that
    // should be refused still fails the test if it gets 503, since 200 is not 401.
    auto snapshot = c.Get("/api/snapshot", {{"Host", k.host}});
    ASSERT_TRUE(snapshot) << k.host;
    // At start there may be no look at the system yet.
    EXPECT_EQ(snapshot->status == 503 ? 200 : snapshot->status, k.status) << k.host;
    // Accepted names stop here: their event stream would stay open, and the plot request below
    // names a stream that no page has opened, so its status would say nothing about the Host
    // check.
    if (k.status == 200) continue;
    // Only the status: a stream let through would not end.
    int eventsStatus = 0;
    // Returning false from the response handler makes the client drop the request once the head is
    // in. If no head arrives, eventsStatus stays 0 and the comparison fails.
    c.Get("/api/events", {{"Host", k.host}},
          [&](const httplib::Response& r) {
            eventsStatus = r.status;
            return false;
          },
          [](const char*, std::size_t) { return true; });
    EXPECT_EQ(eventsStatus, k.status) << k.host;
    // The Origin is built from the same Host, so the two agree and the refusal can be put down to
    // the Host alone.
    auto plots = c.Post("/api/plots", {{"Host", k.host}, {"Origin", "http://" + k.host}},
                        R"({"stream":"x","port":"Tavrin0.rtc:out","subscribe":true})", "application/json");
    ASSERT_TRUE(plots) << k.host;
    EXPECT_EQ(plots->status, k.status) << k.host;
  }
  // A second Host could pass the check with one name and be meant by the other.
  auto twice = c.Get("/api/snapshot", {{"Host", "127.0.0.1" + port}, {"Host", "attacker.example" + port}});
  // The header container is a multimap, so both Host fields go out. The answer is 400 rather than
  // 401: the request is rejected as malformed, whichever of the two names is a good one.
  ASSERT_TRUE(twice);
  EXPECT_EQ(twice->status, 400);
}

TEST_F(DashboardTest, WithControlsEveryRequestNeedsTheToken) {
  startDashboard({"--allow-control"});
  // This must be an ASSERT, because the headers, the cookie and the query strings below are all
  // built from the token.
  ASSERT_EQ(m_token.size(), 32u) << "no token printed";
  const std::string cookie = std::string(DashboardAccess::kCookie) + "=" + m_token;
  struct Case {
    std::string path;
    httplib::Headers headers;
    int status;
  };
  // Without the token even the script is refused; the icon alone answers, with no content. The
  // scheme word "Bearer" is matched in any letter case, but another scheme fails even with the
  // right token, and the cookie is found behind other cookies. The last two entries bracket the
  // limit on header fields: 90 extra ones pass, 10000 give 431.
  const std::vector<Case> cases{
      {"/", {}, 401},
      {"/api/snapshot", {}, 401},
      {"/assets/dashboard.js", {}, 401},
      {"/favicon.ico", {}, 204},
      {"/api/snapshot", {{"Authorization", "Bearer " + std::string(32, '0')}}, 401},
      {"/api/snapshot", {{"Cookie", std::string(DashboardAccess::kCookie) + "=nope"}}, 401},
      {"/api/snapshot", bearer(), 200},
      {"/api/snapshot", {{"Authorization", "bearer " + m_token}}, 200},
      {"/api/snapshot", {{"Authorization", "BEARER " + m_token}}, 200},
      {"/api/snapshot", {{"Authorization", "Basic " + m_token}}, 401},
      {"/api/snapshot", {{"Cookie", "other=1; " + cookie}}, 200},
      // The query's token belongs to the page's first load only.
      {"/api/snapshot?token=" + m_token, {}, 401},
      {"/api/events?token=" + m_token, {}, 401},
      {"/assets/dashboard.js?token=" + m_token, {}, 401},
      {"/assets/dashboard.js", bearer(), 200},
      {"/api/snapshot", manyHeaders(bearer(), 10000), 431},
      {"/api/snapshot", manyHeaders(bearer(), 90), 200},
  };
  httplib::Client c = client();
  for (const Case& k : cases) {
    auto r = c.Get(k.path.c_str(), k.headers);
    ASSERT_TRUE(r) << k.path;
    EXPECT_EQ(r->status, k.status) << k.path << " " << k.headers.size() << " headers, "
                                   << (k.headers.empty() ? "" : k.headers.begin()->second);
  }
  // The page's first load with the token sets the cookie and leaves the
  // token out of the address.
  auto first = c.Get(("/?token=" + m_token).c_str());
  ASSERT_TRUE(first);
  // The client does not follow redirects unless told to, so the 303 itself is seen here. It sends
  // the browser on to the bare path, where the cookie takes the token's place.
  EXPECT_EQ(first->status, 303);
  EXPECT_EQ(first->get_header_value("Location"), "/");
  const std::string setCookie = first->get_header_value("Set-Cookie");
  // rfind() with position 0 looks at the start of the string only, so this means "begins with".
  // The semicolon proves that the value ends right after the token.
  EXPECT_EQ(setCookie.rfind(cookie + ";", 0), 0u) << setCookie;
  // HttpOnly hides the cookie from the page's scripts, and SameSite=Strict keeps browsers from
  // attaching it to requests that another site starts.
  EXPECT_NE(setCookie.find("HttpOnly"), std::string::npos);
  EXPECT_NE(setCookie.find("SameSite=Strict"), std::string::npos);
}

TEST_F(DashboardTest, EventsCarryTheSystemAndARateOnceSamplesFlow) {
  startDashboard({});
  const nlohmann::json first = snapshot();
  std::set<std::string> names;
  for (const auto& component : first["components"]) names.insert(component["name"]);
  EXPECT_EQ(names, (std::set<std::string>{"Tavrin0.rtc", "Tavrin1.rtc"}));
  // m_connection is the id that `flowctl connect` printed in SetUp(), so the dashboard must report
  // the connection under the same id as the command line.
  const nlohmann::json* edge = connectionIn(first, m_connection);
  ASSERT_NE(edge, nullptr) << first.dump();
  EXPECT_EQ((*edge)["from"], "Tavrin0.rtc:out");
  EXPECT_EQ((*edge)["to"], "Tavrin1.rtc:in");
  EXPECT_EQ((*edge)["state"], "live");
  // Graphviz writes the id's dashes as character references.
  const std::string drawnId = std::regex_replace(m_connection, std::regex("-"), "&#45;");
  // This ties the drawing to the JSON: an id such as a-b has to be searched for as a&#45;b, or the
  // edge would seem to be absent.
  EXPECT_NE(first["svg"].get<std::string>().find("id=\"" + drawnId + "\""), std::string::npos);

  // 100000 samples at 200 a second last 500 seconds, far beyond the 20 second wait below, so the
  // flow cannot run dry while the rate is awaited.
  startFlowctl({"inject", "Tavrin0.rtc:in", "--count", "100000", "--rate", "200"}, "inject");
  double rate = 0;
  ASSERT_TRUE(proc::waitUntil([&] {
    const nlohmann::json s = snapshot();
    const nlohmann::json* c = connectionIn(s, m_connection);
    // The rate is null until two looks have seen the counter, and the connection may be absent
    // from a snapshot; both count as 0, so the wait goes on.
    rate = c != nullptr && (*c)["samples_per_s"].is_number() ? (*c)["samples_per_s"].get<double>() : 0;
    return rate > 0;
  }, std::chrono::seconds(20)));
  EXPECT_GT(rate, 0);
}

TEST_F(DashboardTest, OneStreamCarriesEveryPlotAndTheirConnectionsGoWithThePage) {
  startDashboard({});
  PageStream page;
  openStream(page);
  // Tavrin0.rtc:out feeds Tavrin1.rtc, whose out-port forwards the same.
  const std::vector<std::string> ports{"Tavrin0.rtc:out", "Tavrin1.rtc:out"};
  for (const std::string& port : ports) {
    // Both plots are asked for with the one stream id, so their samples arrive mixed on this
    // page's socket and are told apart by the port in each event.
    const auto [status, answer] = subscribe(page.id, port);
    EXPECT_EQ(status, 200) << port;
    EXPECT_EQ(answer["ok"], true) << port << " " << answer.dump();
  }
  // The "--" ends the options, so that -4242 is taken as a value. The reference stays valid when
  // more processes are started, because m_processes is a deque and only grows at its end.
  proc::Process& inject =
      startFlowctl({"inject", "Tavrin0.rtc:in", "--count", "100000", "--rate", "20", "--", "-4242"}, "inject");
  std::map<std::string, std::vector<long>> values;
  std::map<std::string, std::string> types;
  // readStream() hands over the whole list of events each time it asks whether it is done. This
  // index outlives the calls, so a sample is not counted twice.
  std::size_t seen = 0;
  const bool filled = readStream(page, [&](const std::vector<StreamEvent>& events) {
    for (; seen < events.size(); ++seen) {
      const StreamEvent& e = events[seen];
      if (e.name == "plot") types[e.data.value("port", "")] = e.data.value("type", "");
      if (e.name != "samples") continue;
      for (const auto& sample : e.data["samples"]) values[e.data.value("port", "")].push_back(sample["v"]["data"].get<long>());
    }
    return values["Tavrin0.rtc:out"].size() >= 3 && values["Tavrin1.rtc:out"].size() >= 3;
  });
  inject.kill();
  ASSERT_TRUE(filled) << values["Tavrin0.rtc:out"].size() << " and " << values["Tavrin1.rtc:out"].size() << " samples";
  for (const std::string& port : ports) {
    EXPECT_NE(types[port].find("TimedLong"), std::string::npos) << port << " " << types[port];
    // The expected list is as long as the received one and holds -4242 throughout: three samples
    // are compared with three times -4242, so a single other value fails.
    EXPECT_EQ(values[port], std::vector<long>(values[port].size(), -4242)) << port;
  }
  // The lookups above create the entries of the two subscribed ports themselves; a third key can
  // only come from a samples event that names some other port or none.
  EXPECT_EQ(values.size(), 2u) << "samples of a port not subscribed";

  // The question goes to the component through `flowctl show`, not to the dashboard, so it tells
  // whether the connection is really gone from the port rather than just from the page.
  const auto plottedAt = [&](const std::string& port) {
    const proc::RunResult shown = flowctl({"show", port});
    return shown.code == 0 && shown.out.find("flowctl-dashboard") != std::string::npos;
  };
  // The plot closed: its connection goes, the other stays.
  EXPECT_EQ(subscribe(page.id, "Tavrin1.rtc:out", false).first, 200);
  EXPECT_TRUE(proc::waitUntil([&] { return !plottedAt("Tavrin1.rtc:out"); }));
  EXPECT_TRUE(plottedAt("Tavrin0.rtc:out"));
  // The page went: so does the rest.
  close(page.fd);
  // With -1 the destructor of PageStream leaves the descriptor alone. Closing it a second time
  // could hit an unrelated file that got the same number in between.
  page.fd = -1;
  EXPECT_TRUE(proc::waitUntil([&] { return !plottedAt("Tavrin0.rtc:out"); }));
  // The id ends with its stream: once the page's socket is closed, a subscription under it finds
  // nothing and gets 404.
  EXPECT_EQ(subscribe(page.id, "Tavrin0.rtc:out").first, 404) << "a stream gone still takes plots";
}

TEST_F(DashboardTest, PlotsAndControlsReachOnlyWhatTheSnapshotShows) {
  startDashboard({"--allow-control"});
  // A listener that would see any call the dashboard makes to it.
  const int listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t size = sizeof address;
  // The port in the zeroed address is 0, so the system picks a free one; getsockname() below reads
  // back which.
  ASSERT_EQ(bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  // Listening is enough and accept() is not needed: the system completes incoming connections and
  // queues them, so a call made at any point of the test is still visible at the end.
  ASSERT_EQ(listen(listener, 16), 0);
  getsockname(listener, reinterpret_cast<sockaddr*>(&address), &size);
  const std::string foreign = "corbaloc::127.0.0.1:" + std::to_string(ntohs(address.sin_port)) + "/Tavrin0";

  PageStream page;
  openStream(page);
  // A good port is accepted first. That shows the stream and the token work and the dashboard
  // knows the system, so the refusals below are about the names.
  ASSERT_TRUE(proc::waitUntil([&] { return subscribe(page.id, "Tavrin0.rtc:out").first == 200; }));
  struct Case {
    std::string port;
    int status;
  };
  // A name the snapshot does not contain, or one without a port, gives 403. An in-port that is
  // shown is a different case: it is known but cannot be plotted, hence 400.
  for (const Case& k : {Case{foreign + ":out", 403}, Case{"Nobody.rtc:out", 403}, Case{"Tavrin0.rtc:nope", 403},
                        Case{"Tavrin0.rtc", 403}, Case{"Tavrin1.rtc:in", 400}}) {
    const auto [status, answer] = subscribe(page.id, k.port);
    EXPECT_EQ(status, k.status) << k.port;
    EXPECT_EQ(answer["ok"], false) << k.port;
  }
  httplib::Client c = client();
  httplib::Headers headers = bearer();
  headers.emplace("Origin", base());
  // The foreign address is tried in each role a request can give it here: component, source,
  // target and peer. Token and Origin are valid, so the names must be what is refused.
  for (const nlohmann::json& request :
       {nlohmann::json{{"action", "activate"}, {"component", foreign}},
        nlohmann::json{{"action", "connect"}, {"from", foreign + ":out"}, {"to", "Tavrin1.rtc:in"}},
        nlohmann::json{{"action", "connect"}, {"from", "Tavrin0.rtc:out"}, {"to", foreign + ":in"}},
        nlohmann::json{{"action", "disconnect"}, {"port", "Tavrin0.rtc:out"}, {"peer", foreign + ":in"}}}) {
    auto r = c.Post("/api/control", headers, request.dump(), "application/json");
    ASSERT_TRUE(r);
    const nlohmann::json answer = nlohmann::json::parse(r->body, nullptr, false);
    EXPECT_EQ(answer["ok"], false) << request.dump();
    EXPECT_NE(answer.value("message", "").find("the dashboard shows"), std::string::npos) << answer.dump();
  }
  // Nothing of all that left the tool.
  pollfd p{listener, POLLIN, 0};
  // poll() returns 0 only when the half second passes with nothing queued. A waiting connection
  // gives 1 and an error gives -1, and both fail the test.
  EXPECT_EQ(poll(&p, 1, 500), 0) << "the dashboard called the foreign address";
  close(listener);
}

TEST_F(DashboardTest, ControlsRefuseAsTheCommandLineDoes) {
  startDashboard({"--allow-control"});
  httplib::Client c = client();
  httplib::Headers page = bearer();
  page.emplace("Origin", base());
  // The headers are a parameter so that the last checks can leave out one credential at a time. No
  // answer at all becomes status 0, and a body that is not JSON is parsed without throwing.
  const auto ask = [&](const nlohmann::json& request, const httplib::Headers& headers) {
    auto r = c.Post("/api/control", headers, request.dump(), "application/json");
    return r ? std::make_pair(r->status, nlohmann::json::parse(r->body, nullptr, false))
             : std::make_pair(0, nlohmann::json());
  };
  // A second connection with the same ports and settings.
  const proc::RunResult cli = flowctl({"connect", "Tavrin0.rtc:out", "Tavrin1.rtc:in"});
  // SetUp() has already connected this pair, so repeating it must fail; the dashboard is then
  // asked for the very same thing.
  ASSERT_EQ(cli.code, 1);
  const auto [status, answer] = ask({{"action", "connect"}, {"from", "Tavrin0.rtc:out"}, {"to", "Tavrin1.rtc:in"}}, page);
  // The HTTP status says that the request was taken. The refusal is in the body, where "status"
  // carries the exit status of the command line, here 1.
  EXPECT_EQ(status, 200);
  EXPECT_EQ(answer["ok"], false);
  EXPECT_EQ(answer["status"], 1);
  // Error output may hold other text first, so only the part from the last "flowctl: " on is
  // compared. The message itself comes without that prefix and without the line end.
  EXPECT_EQ("flowctl: " + answer["message"].get<std::string>() + "\n", cli.err.substr(cli.err.rfind("flowctl: ")));

  // A component the page cannot show is refused before anything is asked
  // (the command line asks the naming service and fails as well).
  const proc::RunResult missing = flowctl({"activate", "Nobody.rtc"});
  EXPECT_EQ(missing.code, 1);
  const auto [s2, a2] = ask({{"action", "activate"}, {"component", "Nobody.rtc"}}, page);
  EXPECT_EQ(a2["ok"], false);
  EXPECT_EQ(a2["status"], 1);
  EXPECT_EQ(a2["message"], "'Nobody.rtc' is not a component the dashboard shows");

  const auto [s3, a3] = ask({{"action", "deactivate"}, {"component", "Tavrin1.rtc"}}, page);
  EXPECT_EQ(a3["ok"], true) << a3.dump();
  // The state in a snapshot comes from the dashboard's latest look, which may be older than the
  // command, so the change is waited for.
  EXPECT_TRUE(proc::waitUntil([&] {
    const nlohmann::json s = snapshot();
    for (const auto& comp : s["components"])
      if (comp["name"] == "Tavrin1.rtc") return comp["state"] == "INACTIVE";
    return false;
  }));

  // Only JSON, by its media type: not a type that merely starts so.
  for (const auto& [type, status] : std::vector<std::pair<std::string, int>>{
           {"application/jsonp", 415}, {"application/json-seq", 415}, {"text/plain", 415},
           {"application/json; charset=utf-8", 200}, {"Application/JSON", 200}}) {
    // Tavrin1.rtc is inactive by now, but that does not matter: only the HTTP status is compared,
    // not the outcome in the body. Letter case and a charset parameter do not change the media
    // type.
    auto r = c.Post("/api/control", page, R"({"action":"deactivate","component":"Tavrin1.rtc"})", type.c_str());
    ASSERT_TRUE(r) << type;
    EXPECT_EQ(r->status, status) << type;
  }

  // From another site's page, or without the token: refused before anything is done.
  httplib::Headers foreign = bearer();
  foreign.emplace("Origin", "http://attacker.example");
  // Each of these two requests lacks one thing: the first has the token but a foreign Origin and
  // gets 403, the second has the right Origin but no token and gets 401.
  EXPECT_EQ(ask({{"action", "activate"}, {"component", "Tavrin1.rtc"}}, foreign).first, 403);
  EXPECT_EQ(ask({{"action", "activate"}, {"component", "Tavrin1.rtc"}}, {{"Origin", base()}}).first, 401);
}

// Idle, slow and streaming connections cost the dashboard no thread each:
// a well-behaved request beside 500 idle connections, 40 that send a
// header line every 2 s and 100 open event streams is answered at once
// (the bound is generous; a thread per connection made it wait a minute),
// and the slow ones are cut off when a request's time is up. The load
// comes from other loopback addresses than the request, as other clients.
// The selected component's parameters come with the snapshot; setting one
// from the page runs `flowctl param set`, refusing with the same line and
// status.
TEST_F(DashboardTest, ParametersShowAndAreSetAsTheCommandLineSetsThem) {
  // Putting the process into m_processes hands it to the fixture, which stops it with the others.
  // It has to answer before the dashboard starts, so that it is there to be found.
  m_processes.emplace_back(
      std::vector<std::string>{proc::binDir() + "/DoublerComp", "--naming", m_naming.address()},
      m_dir.file("doubler.out"), m_dir.file("doubler.err"));
  ASSERT_TRUE(proc::waitUntil([&] { return flowctl({"show", "Doubler0.rtc"}).code == 0; }))
      << m_processes.back().err();
  startDashboard({"--allow-control"});
  // Each call takes a new snapshot and returns the parameter's entry, or null while it is not
  // shown. The return type is spelled out because the two return statements have different types.
  auto gainShown = [&]() -> nlohmann::json {
    const nlohmann::json s = snapshot();
    for (const auto& component : s["components"])
      if (component["name"] == "Doubler0.rtc")
        for (const auto& p : component["parameters"])
          if (p["name"] == "gain") return p;
    return nullptr;
  };
  ASSERT_TRUE(proc::waitUntil([&] { return !gainShown().is_null(); }));
  const nlohmann::json gain = gainShown();
  EXPECT_EQ(gain["value"], 2.0);
  EXPECT_EQ(gain["default"], 2.0);
  EXPECT_EQ(gain["type"], "double");
  EXPECT_EQ(gain["description"], "factor applied to every sample");

  httplib::Client c = client();
  httplib::Headers page = bearer();
  page.emplace("Origin", base());
  // The value travels as text, as it would on a command line, so turning it into a number, or
  // refusing it, is left to the other side.
  auto ask = [&](const char* value) {
    const nlohmann::json request = {{"action", "param_set"}, {"component", "Doubler0.rtc"},
                                    {"name", "gain"}, {"value", value}};
    auto r = c.Post("/api/control", page, request.dump(), "application/json");
    return r ? nlohmann::json::parse(r->body, nullptr, false) : nlohmann::json();
  };
  const proc::RunResult cli = flowctl({"param", "set", "Doubler0.rtc", "gain", "fast"});
  ASSERT_EQ(cli.code, 2);
  const nlohmann::json refused = ask("fast");
  EXPECT_EQ(refused["ok"], false);
  EXPECT_EQ(refused["status"], 2);
  // The whole error output is compared here, so the command line must print exactly this one line
  // and nothing before it.
  EXPECT_EQ("flowctl: " + refused["message"].get<std::string>() + "\n", cli.err);
  const nlohmann::json taken = ask("3.5");
  EXPECT_EQ(taken["ok"], true) << taken.dump();
  // The new value is checked twice: in a later snapshot, and below by reading it with the command
  // line, past the dashboard.
  EXPECT_TRUE(proc::waitUntil([&] { return gainShown()["value"] == 3.5; })) << gainShown().dump();
  EXPECT_EQ(flowctl({"param", "get", "Doubler0.rtc", "gain"}).out, "3.5\n");
}

TEST_F(DashboardTest, ARequestIsAnsweredBesideIdleSlowAndStreamingConnections) {
  // This comes before startDashboard() because a child process inherits the limits in force when
  // it starts. Both sides need the room: the test holds 640 sockets and the dashboard their other
  // ends.
  allowManyFiles();
  startDashboard({});
  ASSERT_TRUE(proc::waitUntil([&] {
    auto r = client().Get("/api/snapshot");
    return r && r->status == 200;
  }));
  std::vector<int> idle;
  std::vector<int> slow;
  std::vector<int> streams;
  // i / 100 runs from 0 to 4, so the 500 connections are spread over five source addresses with
  // 100 each, and the dashboard sees five clients.
  for (int i = 0; i < 500; ++i) idle.push_back(connectFrom("127.0.0." + std::to_string(2 + i / 100)));
  const auto slowStart = std::chrono::steady_clock::now();
  for (int i = 0; i < 40; ++i) {
    slow.push_back(connectFrom("127.0.0.7"));
    // The request line is sent without the empty line that ends a head, so the request stays
    // unfinished however many header lines follow.
    sendAll(slow.back(), "GET /api/snapshot HTTP/1.1\r\n");
  }
  for (int i = 0; i < 100; ++i) {
    streams.push_back(connectFrom("127.0.0.8"));
    sendAll(streams.back(), head("GET", "/api/events") + "\r\n");
  }
  // An early return is still possible here. Once the threads run it is not: destroying a
  // std::thread that has not been joined ends the program.
  for (const auto* group : {&idle, &slow, &streams})
    ASSERT_EQ(std::count(group->begin(), group->end(), -1), 0) << "a connection could not be made";
  std::atomic<bool> done{false};
  std::thread dripping([&] {
    for (int line = 0; !done; ++line) {
      // The dashboard closes these sockets during the test. MSG_NOSIGNAL keeps a late send from
      // raising SIGPIPE, and MSG_DONTWAIT keeps one full socket from holding up the others. 11 is
      // the length of the line with its CR and LF.
      for (int fd : slow) send(fd, "X-Drip: 1\r\n", 11, MSG_NOSIGNAL | MSG_DONTWAIT);
      // The two seconds are slept in 20 steps of 100 ms, so join() does not have to wait out a
      // full pause after `done` is set.
      for (int i = 0; i < 20 && !done; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
  });
  // Every stream is served at once, and read as a page would.
  std::vector<std::string> received(streams.size());
  // Atomic because the main thread polls it while the reading thread counts. The received text and
  // the flags stay with the reading thread and need no lock.
  std::atomic<int> opened{0};
  std::thread reading([&] {
    std::vector<bool> counted(streams.size(), false);
    while (!done) {
      std::vector<pollfd> fds;
      for (int fd : streams) fds.push_back({fd, POLLIN, 0});
      // The 100 ms timeout lets the loop look at `done` again even when no stream has anything to
      // say.
      if (poll(fds.data(), fds.size(), 100) <= 0) continue;
      for (std::size_t i = 0; i < fds.size(); ++i) {
        if ((fds[i].revents & POLLIN) == 0) continue;
        char data[65536];
        const ssize_t n = recv(streams[i], data, sizeof data, MSG_DONTWAIT);
        // The data is still read from the socket once enough has been kept; otherwise the buffers
        // would fill up and the dashboard would face readers that have stalled.
        if (n > 0 && received[i].size() < 4096) received[i].append(data, static_cast<std::size_t>(n));
        if (!counted[i] && received[i].find("event: snapshot") != std::string::npos) {
          counted[i] = true;
          ++opened;
        }
      }
    }
  });
  const bool allOpen = proc::waitUntil([&] { return opened == 100; }, std::chrono::seconds(5));
  EXPECT_TRUE(allOpen) << opened << " of 100 streams got a snapshot";

  std::chrono::milliseconds slowest(0);
  for (int i = 0; i < 5; ++i) {
    const auto start = std::chrono::steady_clock::now();
    // client() makes a new connection each time, from none of the load's source addresses, so it
    // measures how a newcomer is served.
    auto r = client().Get("/api/snapshot");
    const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
    slowest = std::max(slowest, took);
    // No ASSERT while the load's threads run: they must be joined.
    EXPECT_TRUE(r) << "no answer beside the load after " << took.count() << " ms";
    if (!r) continue;
    EXPECT_EQ(r->status, 200);
    EXPECT_NE(r->body.find("\"components\""), std::string::npos);
  }
  EXPECT_LT(slowest.count(), 3000) << "a request waited " << slowest.count() << " ms";

  // A request that never ends is cut off, answered 408, once its time is up.
  int cut = 0;
  for (int fd : slow) {
    std::string got;
    // The slow sockets share one deadline counted from before the first was opened, not a fresh
    // wait each. Past it the limit is raised to 0, because closedByPeer() with a negative limit
    // would return before looking at a socket that has already been closed.
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        slowStart + flowctl::DashboardServer::kRequestTime + std::chrono::seconds(5) - std::chrono::steady_clock::now());
    // closedByPeer() must run first, since it fills `got`. A connection that is closed without the
    // 408 answer does not count.
    if (closedByPeer(fd, std::max(left, std::chrono::milliseconds(0)), &got) &&
        got.rfind("HTTP/1.1 408 ", 0) == 0)
      ++cut;
  }
  EXPECT_EQ(cut, 40) << "slow senders still held after their request's time";
  done = true;
  // Both threads are joined before the sockets are closed; a thread still running could otherwise
  // use a descriptor number that has been given to something else.
  dripping.join();
  reading.join();
  for (const auto* group : {&idle, &slow, &streams})
    for (int fd : *group) close(fd);
}

// One client past its share of connections loses its oldest idle ones,
// not the new request.
TEST_F(DashboardTest, AClientPastItsLimitLosesItsOldestIdleConnections) {
  allowManyFiles();
  startDashboard({});
  // Taken from the server's own constant, so the counts below follow when the limit changes.
  const std::size_t limit = flowctl::DashboardServer::kPerClient;
  std::vector<int> idle;
  for (std::size_t i = 0; i < limit + 44; ++i) {
    idle.push_back(connectFrom("127.0.0.9"));
    ASSERT_GE(idle.back(), 0);
  }
  const int fresh = connectFrom("127.0.0.9");
  ASSERT_GE(fresh, 0);
  // head() leaves the head open, so another field and the final empty line can be added.
  // "Connection: close" makes the dashboard hang up after the answer, which is how closedByPeer()
  // knows that it is whole.
  ASSERT_TRUE(sendAll(fresh, head("GET", "/assets/dashboard.css") + "Connection: close\r\n\r\n"));
  std::string answer;
  EXPECT_TRUE(closedByPeer(fresh, std::chrono::seconds(5), &answer));
  EXPECT_EQ(answer.rfind("HTTP/1.1 200 ", 0), 0u) << answer.substr(0, 80);
  close(fresh);
  // The 45 oldest went (44 past the limit, and one for the request);
  // the newer ones are still open.
  for (std::size_t i = 0; i < idle.size(); ++i) {
    // With the request there are limit + 45 connections, and 45 closed ones bring that back to the
    // limit. Those expected to go get up to 2 s; the rest get 10 ms, since a connection that stays
    // open uses up its whole wait.
    const bool closed = closedByPeer(idle[i], std::chrono::milliseconds(i < 45 ? 2000 : 10));
    EXPECT_EQ(closed, i < 45) << "connection " << i;
  }
  for (int fd : idle) close(fd);
}

}  // namespace

// The record button records every out-port the page shows into an MCAP
// file of --record-dir until it is pressed again; the page gives the
// address to open in Foxglove. Without the controls there is no recording.
TEST_F(DashboardTest, TheRecordButtonRecordsEveryOutPortIntoAnMcapFile) {
  const std::string folder = m_dir.file("recordings");
  ASSERT_EQ(mkdir(folder.c_str(), 0700), 0);
  startDashboard({"--allow-control", "--record-dir", folder, "--foxglove", "127.0.0.1:9876"});
  httplib::Client c = client();
  httplib::Headers page = bearer();
  page.emplace("Origin", base());
  const auto ask = [&](const nlohmann::json& request) {
    auto r = c.Post("/api/control", page, request.dump(), "application/json");
    return r ? nlohmann::json::parse(r->body, nullptr, false) : nlohmann::json();
  };
  // The option gives host and port only; the snapshot carries them as a WebSocket address.
  EXPECT_EQ(snapshot()["foxglove"], "ws://127.0.0.1:9876");
  EXPECT_EQ(ask({{"action", "record-stop"}})["message"], "no recording is under way");

  const nlohmann::json started = ask({{"action", "record"}});
  ASSERT_EQ(started["ok"], true) << started.dump();
  EXPECT_NE(started["message"].get<std::string>().find("recording 2 ports to " + folder + "/tavrin-"),
            std::string::npos)
      << started.dump();
  // Refused while the first recording runs, which goes on undisturbed: the sample count below
  // still comes out right.
  EXPECT_EQ(ask({{"action", "record"}})["ok"], false) << "a second recording at once";
  ASSERT_EQ(flowctl({"inject", "Tavrin0.rtc:in", "4", "5", "6"}).code, 0);
  // Each sample passes both out-ports: Tavrin0's and, relayed, Tavrin1's.
  ASSERT_TRUE(proc::waitUntil([&] {
    // Three values through two out-ports make 6 samples. Stopping before the count is reached
    // could lose some that are still on their way. The field is null when nothing is recorded,
    // hence the test for an object first.
    const nlohmann::json s = snapshot();
    return s["recording"].is_object() && s["recording"]["samples"] == 6;
  }));
  const nlohmann::json stopped = ask({{"action", "record-stop"}});
  ASSERT_EQ(stopped["ok"], true) << stopped.dump();
  const std::string message = stopped["message"];
  ASSERT_EQ(message.rfind("recorded 6 samples to " + folder + "/tavrin-", 0), 0u) << message;
  // The file's path is cut out of the message from the folder's name to the end, so the message
  // must not have anything after the path.
  const flowctl::McapReader reader(message.substr(message.find(folder)));
  EXPECT_TRUE(reader.complete());
  std::set<std::string> topics;
  // A topic is the component and the port joined by a slash, where the command line uses a colon.
  for (const auto& [id, channel] : reader.channels()) topics.insert(channel.topic);
  EXPECT_EQ(topics, (std::set<std::string>{"Tavrin0.rtc/out", "Tavrin1.rtc/out"}));
  std::vector<std::string> data;
  for (const auto& m : reader.messages())
    if (reader.channels().at(m.channelId).topic == "Tavrin0.rtc/out")
      data.push_back(nlohmann::json::parse(m.data)["data"].dump());
  // The order counts too: the messages of this one topic must come back in the order in which the
  // values were injected.
  EXPECT_EQ(data, (std::vector<std::string>{"4", "5", "6"}));
  EXPECT_TRUE(proc::waitUntil([&] { return snapshot()["recording"].is_null(); }));
}
