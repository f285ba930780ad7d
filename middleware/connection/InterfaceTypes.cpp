/*
 * Keeps one process-wide list of interface types, in order of registration, behind a mutex.
 * Lookups hand out copies, so a caller holds nothing that a later add() could change.
 */
#include "middleware/connection/InterfaceTypes.h"

#include <algorithm>
#include <cctype>
#include <mutex>

namespace RTC {

namespace {

// Built on first use, as is the list below, so a library registering from a static initialiser
// does not depend on initialisation order.
std::mutex& mutex() {
  static std::mutex m;
  return m;
}

std::vector<InterfaceType>& registry() {
  static std::vector<InterfaceType> types;
  return types;
}

bool sameName(const std::string& a, const std::string& b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) ==
                  std::tolower(static_cast<unsigned char>(y));
         });
}

}  // namespace

void InterfaceTypes::add(const InterfaceType& type) {
  std::lock_guard<std::mutex> lock(mutex());
  for (auto& known : registry()) {
    if (sameName(known.name, type.name)) {
      // Replaced in place: registering a name again, in whatever case, keeps its position and so
      // the default.
      known = type;
      return;
    }
  }
  registry().push_back(type);
}

std::optional<InterfaceType> InterfaceTypes::find(const std::string& name) {
  std::lock_guard<std::mutex> lock(mutex());
  for (const auto& known : registry())
    if (sameName(known.name, name)) return known;
  return std::nullopt;
}

std::vector<std::string> InterfaceTypes::names() {
  std::lock_guard<std::mutex> lock(mutex());
  std::vector<std::string> out;
  for (const auto& known : registry()) out.push_back(known.name);
  return out;
}

std::string InterfaceTypes::defaultName() {
  std::lock_guard<std::mutex> lock(mutex());
  return registry().empty() ? std::string() : registry().front().name;
}

}  // namespace RTC
