/*
 * Checks one property key against the runtime's list and, when it is not there, builds a message
 * with the closest candidate or, failing that, the whole list.
 */
#include "tools/flowctl/client/PropertyKeys.h"

#include <vector>

#include "middleware/connection/ConnectionSettings.h"
#include "tools/flowctl/client/ClosestMatch.h"

namespace flowctl {

std::string PropertyKeys::problemWith(const std::string& key) {
  if (RTC::ConnectionSettings::isKnownKey(key)) return "";
  const auto& known = RTC::ConnectionSettings::knownKeys();
  // A misspelled reference is closest to one of the same transport's:
  // "dataport.TYPE.inport_ref" or "dataport.TYPE.outport_ref".
  std::vector<std::string> candidates = known;
  // Position 9 is just past "dataport.", so dot > 9 demands a non-empty TYPE:
  // "dataport.x.inprt_ref" has its dot at 10 and adds two candidates starting with "dataport.x.".
  const std::size_t dot = key.find('.', 9);
  if (key.rfind("dataport.", 0) == 0 && dot != std::string::npos && dot > 9) {
    const std::string type = key.substr(0, dot + 1);
    candidates.push_back(type + "inport_ref");
    candidates.push_back(type + "outport_ref");
  }
  const std::string closest = ClosestMatch::among(key, candidates);
  std::string message = "unknown connection property '" + key + "'";
  if (!closest.empty()) return message + " (did you mean " + closest + "?)";
  message += " (known under dataport.:";
  for (const std::string& k : known) message += " " + k.substr(9);
  return message + ", and a transport's references TYPE.NAME_ref)";
}

}  // namespace flowctl
