#include "middleware/ConnectionSettings.h"

#include <cstdlib>

#include "middleware/NVUtil.h"

namespace RTC {

namespace {
double rateOr(const SDOPackage::NVList& properties, const char* name, double fallback) {
  const std::string text = NVUtil::toString(properties, name);
  if (text.empty()) return fallback;
  char* end = nullptr;
  const double rate = std::strtod(text.c_str(), &end);
  return end != nullptr && *end == '\0' && rate > 0 ? rate : fallback;
}
}  // namespace

ConnectionSettings ConnectionSettings::from(const SDOPackage::NVList& properties) {
  ConnectionSettings s;
  if (NVUtil::isStringValue(properties, "dataport.dataflow_type", "Pull")) s.flow = Flow::Pull;
  if (NVUtil::isStringValue(properties, "dataport.subscription_type", "New"))
    s.subscription = Subscription::New;
  else if (NVUtil::isStringValue(properties, "dataport.subscription_type", "Periodic"))
    s.subscription = Subscription::Periodic;
  s.pushRate = rateOr(properties, "dataport.push_rate", s.pushRate);
  s.pullRate = rateOr(properties, "dataport.pull_rate", s.pullRate);
  return s;
}

}  // namespace RTC
