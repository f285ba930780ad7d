#include "tools/flowctl/client/PropertyKeys.h"

#include "middleware/connection/ConnectionSettings.h"
#include "tools/flowctl/client/ClosestMatch.h"

namespace flowctl {

std::string PropertyKeys::problemWith(const std::string& key) {
  if (RTC::ConnectionSettings::isKnownKey(key)) return "";
  const auto& known = RTC::ConnectionSettings::knownKeys();
  const std::string closest = ClosestMatch::among(key, known);
  std::string message = "unknown connection property '" + key + "'";
  if (!closest.empty()) return message + " (did you mean " + closest + "?)";
  message += " (known under dataport.:";
  for (const std::string& k : known) message += " " + k.substr(9);
  return message + ")";
}

}  // namespace flowctl
