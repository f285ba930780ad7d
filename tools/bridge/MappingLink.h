#ifndef TAVRIN_TOOLS_BRIDGE_MAPPINGLINK_H
#define TAVRIN_TOOLS_BRIDGE_MAPPINGLINK_H

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "Mapping.h"

namespace bridge {

// What one mapping keeps beside its ROS or DDS handle: its counts (samples
// bridged, samples dropped, the last error) and its state, which the
// component publishes in its profile as bridge.PORT.* so that
// `flowctl show Bridge0.rtc` lists them. Counting is lock-free; the texts
// take a short lock.
class MappingLink {
 public:
  explicit MappingLink(Mapping mapping) : m_mapping(std::move(mapping)) {}
  virtual ~MappingLink() = default;

  MappingLink(const MappingLink&) = delete;
  MappingLink& operator=(const MappingLink&) = delete;

  const Mapping& mapping() const { return m_mapping; }

  // The entries bridge.PORT.{direction,topic,type,state,peers,bridged,dropped,last_error}.
  void properties(std::vector<std::pair<std::string, std::string>>& out) const {
    const std::string prefix = "bridge." + m_mapping.port + ".";
    std::string state;
    std::string error;
    {
      std::lock_guard<std::mutex> lock(m_mutex);
      state = m_state;
      error = m_lastError;
    }
    out.emplace_back(prefix + "direction", m_mapping.directionName());
    out.emplace_back(prefix + "topic", m_mapping.wireTopic);
    out.emplace_back(prefix + "type", m_mapping.rosType);
    out.emplace_back(prefix + "state", state);
    out.emplace_back(prefix + "peers", std::to_string(peers()));
    out.emplace_back(prefix + "bridged", std::to_string(m_bridged.load(std::memory_order_relaxed)));
    out.emplace_back(prefix + "dropped", std::to_string(m_dropped.load(std::memory_order_relaxed)));
    out.emplace_back(prefix + "last_error", error);
  }

 protected:
  // The subscribers (to_*) or publishers (from_*) matched on the topic.
  virtual long peers() const = 0;

  void countBridged() { m_bridged.fetch_add(1, std::memory_order_relaxed); }
  void countDropped(const std::string& why) {
    m_dropped.fetch_add(1, std::memory_order_relaxed);
    setError(why);
  }
  void setError(const std::string& why) {
    std::lock_guard<std::mutex> lock(m_mutex);
    if (m_lastError != why) m_lastError = why;
  }
  void setState(const std::string& state) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_state = state;
  }

 private:
  const Mapping m_mapping;
  std::atomic<std::uint64_t> m_bridged{0};
  std::atomic<std::uint64_t> m_dropped{0};
  mutable std::mutex m_mutex;  // guards the texts
  std::string m_state = "starting";
  std::string m_lastError;
};

}  // namespace bridge

#endif
