#ifndef TAVRIN_TOOLS_FLOWCTL_CONNECTIONRATES_H
#define TAVRIN_TOOLS_FLOWCTL_CONNECTIONRATES_H

#include <chrono>
#include <map>
#include <string>

#include <nlohmann/json.hpp>

namespace flowctl {

// Samples per second of each connection, from the growth of its
// "connector.stats.sent" counter between two looks at the system.
//
// Threads: one user at a time.
class ConnectionRates {
 public:
  using Clock = std::chrono::steady_clock;

  // Sets "samples_per_s" on each of `connections` (SystemSnapshot's
  // list): null on its first look, when the counter went back or when
  // it has none this time (then the counter before is kept). Connections
  // no longer there are forgotten.
  void annotate(nlohmann::json& connections, Clock::time_point now);

 private:
  struct Last {
    double sent = 0;
    Clock::time_point at;
  };
  std::map<std::string, Last> m_last;
};

}  // namespace flowctl

#endif
