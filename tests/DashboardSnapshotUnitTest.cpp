// The dashboard's pieces that need no process: the rate of a connection
// from its counter between looks, and the graph drawn from a snapshot
// (rows of a wrapped chain, dead components and their edges marked).

#include <gtest/gtest.h>

#include <regex>
#include <set>

#include "tools/flowctl/dashboard/ConnectionRates.h"
#include "tools/flowctl/system/SnapshotGraph.h"

namespace {

using flowctl::ConnectionRates;
using flowctl::SnapshotGraph;

nlohmann::json connection(const std::string& id, const char* sent) {
  nlohmann::json stats = nlohmann::json::object();
  if (sent != nullptr) stats["sent"] = sent;
  return {{"id", id}, {"stats", stats}};
}

TEST(ConnectionRatesTest, RatesComeFromTheCounterBetweenLooks) {
  // Looks one second apart at one connection; null: no rate.
  struct Look {
    const char* sent;  // null: no counter in this look
    double rate;       // < 0: null
  };
  const std::vector<Look> looks = {
      {"100", -1},     // the first look has nothing to compare with
      {"150", 50},     // 50 more in a second
      {"150", 0},      // none
      {nullptr, -1},   // its out-port did not answer: no counter
      {"250", 50},     // the counter before the gap is kept: 100 over 2 s
      {"10", -1},      // the counter went back (a new connection, the same id)
      {"40", 30},
  };
  ConnectionRates rates;
  const auto start = ConnectionRates::Clock::now();
  for (std::size_t i = 0; i < looks.size(); ++i) {
    nlohmann::json list = nlohmann::json::array({connection("c", looks[i].sent)});
    rates.annotate(list, start + std::chrono::seconds(i));
    if (looks[i].rate < 0)
      EXPECT_TRUE(list[0]["samples_per_s"].is_null()) << "look " << i;
    else
      EXPECT_DOUBLE_EQ(list[0]["samples_per_s"].get<double>(), looks[i].rate) << "look " << i;
  }
  // A connection that went is forgotten: back again, it starts afresh.
  nlohmann::json none = nlohmann::json::array();
  rates.annotate(none, start + std::chrono::seconds(10));
  nlohmann::json back = nlohmann::json::array({connection("c", "100")});
  rates.annotate(back, start + std::chrono::seconds(11));
  EXPECT_TRUE(back[0]["samples_per_s"].is_null());
}

// A chain Tavrin0.rtc -> ... -> Tavrin<count-1>.rtc as a snapshot.
nlohmann::json chain(int count) {
  nlohmann::json snapshot = {{"components", nlohmann::json::array()}, {"connections", nlohmann::json::array()}};
  for (int i = 0; i < count; ++i)
    snapshot["components"].push_back(
        {{"name", "Tavrin" + std::to_string(i) + ".rtc"},
         {"status", "answering"},
         {"ports", {{{"name", "in"}, {"kind", "DataInPort"}}, {{"name", "out"}, {"kind", "DataOutPort"}}}}});
  for (int i = 0; i + 1 < count; ++i)
    snapshot["connections"].push_back({{"id", "c" + std::to_string(i)},
                                       {"from", "Tavrin" + std::to_string(i) + ".rtc:out"},
                                       {"to", "Tavrin" + std::to_string(i + 1) + ".rtc:in"},
                                       {"interface", "CORBA_Any"},
                                       {"flow", "Push"},
                                       {"subscription", "Flush"},
                                       {"rate", ""},
                                       {"state", "live"},
                                       {"ends", ""}});
  return snapshot;
}

// The ids of the edges that `dot` lets leave their row.
std::set<std::string> wrapping(const std::string& dot) {
  std::set<std::string> ids;
  const std::regex edge("id=\"([^\"]+)\"[^\\n]*constraint=false");
  for (std::sregex_iterator it(dot.begin(), dot.end(), edge), end; it != end; ++it) ids.insert((*it)[1]);
  return ids;
}

TEST(SnapshotGraphTest, ALongChainWrapsOntoRows) {
  struct Case {
    int components;
    std::set<std::string> wraps;  // the edges from the end of a row to the next row
  };
  for (const Case& c : {Case{2, {}}, Case{8, {}}, Case{9, {"c4"}}, Case{30, {"c4", "c9", "c14", "c19", "c24"}}}) {
    const std::string dot = SnapshotGraph::dot(chain(c.components));
    EXPECT_EQ(wrapping(dot), c.wraps) << c.components << " components:\n" << dot;
  }
  // A wide system gets longer rows, to keep a window's proportions.
  EXPECT_EQ(SnapshotGraph::rowLength(30, 1), 5);
  EXPECT_GT(SnapshotGraph::rowLength(30, 8), SnapshotGraph::rowLength(30, 1));
}

TEST(SnapshotGraphTest, DeadAndSilentComponentsAndTheirEdgesAreMarked) {
  nlohmann::json snapshot = chain(3);
  snapshot["components"][1]["status"] = "not answering";
  snapshot["components"][2]["status"] = "dead";
  snapshot["connections"][0]["ends"] = "not answering";
  snapshot["connections"][1]["ends"] = "dead";
  snapshot["connections"].push_back({{"id", "stray"}, {"from", "(peer gone)"}, {"to", "Tavrin0.rtc:in"},
                                     {"state", "unknown"}, {"ends", ""}});
  const std::string dot = SnapshotGraph::dot(snapshot);
  EXPECT_TRUE(std::regex_search(dot, std::regex("\"Tavrin1.rtc\" \\[label=\"[^\"]*Tavrin1.rtc\\\\n\\(not\\\\ answering\\)[^\"]*\", class=\"not-answering\"")))
      << dot;
  EXPECT_TRUE(std::regex_search(dot, std::regex("\"Tavrin2.rtc\" \\[[^\\n]*class=\"dead\""))) << dot;
  EXPECT_FALSE(std::regex_search(dot, std::regex("\"Tavrin0.rtc\" \\[[^\\n]*class="))) << dot;
  EXPECT_TRUE(std::regex_search(dot, std::regex("id=\"c0\"[^\\n]*class=\"not-answering\", style=dashed"))) << dot;
  EXPECT_TRUE(std::regex_search(dot, std::regex("id=\"c1\"[^\\n]*class=\"dead\", style=dashed"))) << dot;
  // A peer that no bound component owns has a box of its own.
  EXPECT_TRUE(std::regex_search(dot, std::regex("\"gone:stray\" \\[shape=box, style=dashed, label=\"peer gone\"\\]")))
      << dot;
  EXPECT_TRUE(std::regex_search(dot, std::regex("\"gone:stray\" -> \"Tavrin0.rtc\":p_in"))) << dot;
}

}  // namespace
