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

void LocalInPorts::add(CORBA::Object_ptr provider, PortBase* port) {
  if (CORBA::is_nil(provider)) return;
  std::lock_guard<std::mutex> lock(mutex());
  entries().push_back({CORBA::Object::_duplicate(provider), port});
}

void LocalInPorts::remove(PortBase* port) {
  std::lock_guard<std::mutex> lock(mutex());
  auto& list = entries();
  list.erase(std::remove_if(list.begin(), list.end(), [port](const Entry& e) { return e.port == port; }),
             list.end());
}

PortBase* LocalInPorts::find(CORBA::Object_ptr provider) {
  if (CORBA::is_nil(provider)) return nullptr;
  std::lock_guard<std::mutex> lock(mutex());
  for (const Entry& e : entries()) {
    try {
      // Both references are this process's own when they match, so the
      // comparison stays local.
      if (e.provider->_is_equivalent(provider)) return e.port;
    } catch (const CORBA::SystemException&) {
    }
  }
  return nullptr;
}

}  // namespace RTC
