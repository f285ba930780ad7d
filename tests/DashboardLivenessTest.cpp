// flowctl dashboard's snapshots against components that stop answering:
// a stopped (SIGSTOP) component shows as "not answering" while the others
// keep their period, and no burst of snapshots follows its SIGCONT; a
// killed one whose name is still bound shows as dead, with the time it
// last answered and its connections marked, until its name goes (an
// object bound there that is no component is not shown). And every
// connection carries the counters of its out-port's copy.

#include <signal.h>

#include "DashboardFixture.h"

namespace {

class DashboardLivenessTest : public DashboardFixture {
 protected:
  static const nlohmann::json* componentIn(const nlohmann::json& snapshot, const std::string& name) {
    if (!snapshot.contains("components")) return nullptr;
    for (const auto& c : snapshot["components"])
      if (c.value("name", "") == name) return &c;
    return nullptr;
  }

  // Waits for a snapshot in which `check` holds; it, or null.
  nlohmann::json awaitSnapshot(const std::function<bool(const nlohmann::json&)>& check) {
    nlohmann::json found;
    proc::waitUntil([&] {
      found = snapshot();
      return check(found);
    }, std::chrono::seconds(20));
    return check(found) ? found : nlohmann::json();
  }

  // The "at" of `count` snapshots in a row from one event stream.
  std::vector<double> times(std::size_t count) {
    std::vector<double> out;
    for (const auto& s : events("/api/events", "snapshot", count, std::chrono::seconds(30)))
      out.push_back(s.value("at", 0.0));
    return out;
  }

  static const char* statusOf(const nlohmann::json& snapshot, const std::string& name) {
    const nlohmann::json* c = componentIn(snapshot, name);
    return c == nullptr ? "" : (*c)["status"].get_ref<const std::string&>().c_str();
  }
};

TEST_F(DashboardLivenessTest, EveryConnectionOfAChainHasItsOutPortsCounters) {
  growChain(4);
  startDashboard({});
  startFlowctl({"inject", "Tavrin0.rtc:in", "--count", "100000", "--rate", "50"}, "inject");
  // Each connection is listed once, from the out-port's copy: counters,
  // a health state, and a rate once two looks have seen them grow.
  const nlohmann::json seen = awaitSnapshot([&](const nlohmann::json& s) {
    for (const std::string& id : m_chain) {
      const nlohmann::json* c = connectionIn(s, id);
      if (c == nullptr || !(*c)["samples_per_s"].is_number() || (*c)["samples_per_s"].get<double>() <= 0)
        return false;
    }
    return true;
  });
  ASSERT_FALSE(seen.is_null()) << snapshot().dump(1);
  EXPECT_EQ(seen["connections"].size(), m_chain.size());
  for (std::size_t i = 0; i < m_chain.size(); ++i) {
    const nlohmann::json& c = *connectionIn(seen, m_chain[i]);
    EXPECT_EQ(c["from"], "Tavrin" + std::to_string(i) + ".rtc:out");
    EXPECT_EQ(c["to"], "Tavrin" + std::to_string(i + 1) + ".rtc:in");
    EXPECT_EQ(c["state"], "live") << c.dump();
    EXPECT_GT(std::stol(c["stats"].value("sent", "0")), 0) << c.dump();
    EXPECT_EQ(c["ends"], "");
  }
  // The components come sorted by name, each answering.
  std::vector<std::string> names;
  for (const auto& c : seen["components"]) {
    names.push_back(c["name"]);
    EXPECT_EQ(c["status"], "answering");
    EXPECT_TRUE(c["last_answered"].is_number());
  }
  EXPECT_EQ(names, (std::vector<std::string>{"Tavrin0.rtc", "Tavrin1.rtc", "Tavrin2.rtc", "Tavrin3.rtc"}));
}

TEST_F(DashboardLivenessTest, AStoppedComponentDoesNotHoldTheLooks) {
  growChain(3);
  startDashboard({"--period", "500"});
  ASSERT_FALSE(awaitSnapshot([&](const nlohmann::json& s) { return componentIn(s, "Tavrin2.rtc") != nullptr; })
                   .is_null());
  proc::Process* stopped = m_components["Tavrin1.rtc"];
  stopped->signal(SIGSTOP);
  const nlohmann::json hung = awaitSnapshot(
      [&](const nlohmann::json& s) { return std::string(statusOf(s, "Tavrin1.rtc")) == "not answering"; });
  ASSERT_FALSE(hung.is_null()) << snapshot().dump(1);
  EXPECT_EQ((*componentIn(hung, "Tavrin1.rtc"))["state"], "not answering");
  EXPECT_EQ((*componentIn(hung, "Tavrin1.rtc"))["ports"].size(), 2u) << "the ports it had are kept";
  EXPECT_EQ(statusOf(hung, "Tavrin0.rtc"), std::string("answering"));
  EXPECT_EQ(statusOf(hung, "Tavrin2.rtc"), std::string("answering"));
  // Its edges: the one into it keeps its out-port's counters, the one out
  // of it has only the in-port's copy; both are marked.
  for (const std::string& id : m_chain) {
    const nlohmann::json* c = connectionIn(hung, id);
    ASSERT_NE(c, nullptr) << id;
    EXPECT_EQ((*c)["ends"], "not answering") << c->dump();
  }
  EXPECT_EQ((*connectionIn(hung, m_chain[0]))["state"], "live");
  EXPECT_EQ((*connectionIn(hung, m_chain[1]))["state"], "not answering");
  // The looks keep their period (every 0.5 s; a look that waited for it
  // call by call took seconds).
  const std::vector<double> during = times(6);
  ASSERT_EQ(during.size(), 6u);
  for (std::size_t i = 1; i < during.size(); ++i)
    EXPECT_LT(during[i] - during[i - 1], 1.5) << "snapshot " << i << " while one component is stopped";

  // Once it goes on, it answers again, and the looks it missed are not
  // made up in a burst.
  stopped->signal(SIGCONT);
  const std::vector<double> after = times(6);
  ASSERT_EQ(after.size(), 6u);
  for (std::size_t i = 1; i < after.size(); ++i)
    EXPECT_GT(after[i] - after[i - 1], 0.4) << "snapshot " << i << " after SIGCONT";
  EXPECT_FALSE(awaitSnapshot([&](const nlohmann::json& s) {
                 return std::string(statusOf(s, "Tavrin1.rtc")) == "answering";
               }).is_null());
}

TEST_F(DashboardLivenessTest, AKilledComponentIsDeadUntilItsNameGoes) {
  growChain(3);
  // Another kind of object bound beside them is no component, dead or alive.
  const std::string naming = "corbaloc::" + m_naming.address() + "/NameService";
  const proc::RunResult other =
      proc::run({"/usr/bin/nameclt", "-ORBInitRef", "NameService=" + naming, "bind", "Other.obj", naming}, m_dir);
  ASSERT_EQ(other.code, 0) << other.err;
  startDashboard({});
  const nlohmann::json before =
      awaitSnapshot([&](const nlohmann::json& s) { return componentIn(s, "Tavrin2.rtc") != nullptr; });
  ASSERT_FALSE(before.is_null());
  m_components["Tavrin2.rtc"]->kill();  // SIGKILL: its name stays bound
  const nlohmann::json dead =
      awaitSnapshot([&](const nlohmann::json& s) { return std::string(statusOf(s, "Tavrin2.rtc")) == "dead"; });
  ASSERT_FALSE(dead.is_null()) << snapshot().dump(1);
  const nlohmann::json& entry = *componentIn(dead, "Tavrin2.rtc");
  EXPECT_EQ(entry["state"], "dead");
  ASSERT_TRUE(entry["last_answered"].is_number()) << entry.dump();
  EXPECT_GE(entry["last_answered"].get<double>(), (*componentIn(before, "Tavrin2.rtc"))["last_answered"].get<double>());
  EXPECT_LT(entry["last_answered"].get<double>(), dead["at"].get<double>());
  EXPECT_EQ(entry["ports"].size(), 2u) << "its ports are remembered";
  const nlohmann::json* edge = connectionIn(dead, m_chain[1]);
  ASSERT_NE(edge, nullptr) << "its connection stays in the picture";
  EXPECT_EQ((*edge)["ends"], "dead");
  EXPECT_EQ((*edge)["to"], "Tavrin2.rtc:in");
  EXPECT_EQ((*connectionIn(dead, m_chain[0]))["ends"], "");
  EXPECT_EQ(componentIn(dead, "Other.obj"), nullptr);
  EXPECT_EQ(dead["components"].size(), 3u);

  // Once its name is unbound it is gone from the snapshot.
  const proc::RunResult unbound =
      proc::run({"/usr/bin/nameclt", "-ORBInitRef", "NameService=" + naming, "unbind", "Tavrin2.rtc"}, m_dir);
  ASSERT_EQ(unbound.code, 0) << unbound.err;
  EXPECT_FALSE(awaitSnapshot([&](const nlohmann::json& s) {
                 return s.contains("components") && componentIn(s, "Tavrin2.rtc") == nullptr;
               }).is_null());
}

}  // namespace
