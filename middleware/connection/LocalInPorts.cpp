/*
 * Finds the local port that connection properties lead to by running the registered tests in turn
 * under one mutex.
 */
#include "middleware/connection/LocalInPorts.h"

#include <algorithm>

namespace RTC {

std::mutex& LocalInPorts::mutex() {
  static std::mutex m;
  return m;
}

std::vector<LocalInPorts::Entry>& LocalInPorts::entries() {
  static std::vector<Entry> list;
  return list;
}

void LocalInPorts::add(PortBase* port, LeadsHere test) {
  if (!test) return;
  std::lock_guard<std::mutex> lock(mutex());
  entries().push_back({port, std::move(test)});
}

void LocalInPorts::remove(PortBase* port) {
  std::lock_guard<std::mutex> lock(mutex());
  auto& list = entries();
  // Drops every entry of the port, since add() does not look for duplicates.
  list.erase(std::remove_if(list.begin(), list.end(), [port](const Entry& e) { return e.port == port; }),
             list.end());
}

PortBase* LocalInPorts::find(const SDOPackage::NVList& properties) {
  std::lock_guard<std::mutex> lock(mutex());
  // The first match in order of registration wins.
  for (const Entry& e : entries())
    if (e.test(properties)) return e.port;
  return nullptr;
}

}  // namespace RTC
