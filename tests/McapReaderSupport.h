#ifndef TAVRIN_TESTS_MCAPREADERSUPPORT_H
#define TAVRIN_TESTS_MCAPREADERSUPPORT_H

// The readers written apart from flowctl (tests/mcap, Node on the npm
// packages @mcap/core, @foxglove/ws-protocol and ws), as the MCAP and
// Foxglove tests run them.

#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "ProcessFixture.h"

namespace readers {

inline std::string script(const std::string& name) { return std::string(TAVRIN_READERS_DIR) + "/" + name; }

inline std::vector<std::string> node(const std::string& name, const std::vector<std::string>& args) {
  std::vector<std::string> argv{TAVRIN_NODE, script(name)};
  argv.insert(argv.end(), args.begin(), args.end());
  return argv;
}

// Each line of a reader's output as JSON.
inline std::vector<nlohmann::json> jsonLines(const std::string& text) {
  std::vector<nlohmann::json> out;
  std::size_t at = 0;
  while (at < text.size()) {
    std::size_t end = text.find('\n', at);
    if (end == std::string::npos) end = text.size();
    if (end > at) out.push_back(nlohmann::json::parse(text.substr(at, end - at), nullptr, false));
    at = end + 1;
  }
  return out;
}

// Wall-clock nanoseconds now, as the readers print times.
inline unsigned long long wallNs() {
  return static_cast<unsigned long long>(std::chrono::duration_cast<std::chrono::nanoseconds>(
                                             std::chrono::system_clock::now().time_since_epoch())
                                             .count());
}

}  // namespace readers

#endif
