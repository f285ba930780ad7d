#include "tools/flowctl/dashboard/ConnectionRates.h"

#include <cstdlib>

namespace flowctl {

void ConnectionRates::annotate(nlohmann::json& connections, Clock::time_point now) {
  std::map<std::string, Last> seen;
  for (auto& c : connections) {
    const std::string id = c.value("id", std::string());
    const std::string text = c["stats"].value("sent", std::string());
    if (text.empty()) {
      // No counter this time (its out-port did not answer): the last one
      // stays, and the next rate spans the gap.
      c["samples_per_s"] = nullptr;
      const auto last = m_last.find(id);
      if (last != m_last.end()) seen[id] = last->second;
      continue;
    }
    const double sent = std::strtod(text.c_str(), nullptr);
    const auto last = m_last.find(id);
    const double seconds =
        last == m_last.end() ? 0 : std::chrono::duration<double>(now - last->second.at).count();
    if (last == m_last.end() || sent < last->second.sent || seconds <= 0)
      c["samples_per_s"] = nullptr;
    else
      c["samples_per_s"] = (sent - last->second.sent) / seconds;
    seen[id] = Last{sent, now};
  }
  m_last = std::move(seen);
}

}  // namespace flowctl
