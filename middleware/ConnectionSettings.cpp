/*
 * Turns a connection's text properties into typed settings. from() starts with the struct's
 * defaults and overwrites a field when its property holds a recognised value; absent or malformed
 * text leaves the default and raises no error. The interface type is looked up in the
 * InterfaceTypes registry, so a transport must have registered its types before this runs.
 */
#include "middleware/ConnectionSettings.h"

#include <cstdlib>

#include "middleware/InterfaceTypes.h"
#include "middleware/NVUtil.h"

namespace RTC {

namespace {
// The text must be a positive number to its very end: "50" gives 50, while "50Hz", "0" and "-5"
// give the fallback. A loop's period is 1 / rate, so zero must not pass.
double rateOr(const SDOPackage::NVList& properties, const char* name, double fallback) {
  const std::string text = NVUtil::toString(properties, name);
  if (text.empty()) return fallback;
  char* end = nullptr;
  const double rate = std::strtod(text.c_str(), &end);
  return end != nullptr && *end == '\0' && rate > 0 ? rate : fallback;
}
// Unlike rateOr() it accepts 0, which the peer-loss time-out needs for "never".
long countOr(const SDOPackage::NVList& properties, const char* name, long fallback) {
  const std::string text = NVUtil::toString(properties, name);
  if (text.empty()) return fallback;
  char* end = nullptr;
  const long value = std::strtol(text.c_str(), &end, 10);
  return end != nullptr && *end == '\0' && value >= 0 ? value : fallback;
}
}  // namespace

constexpr long ConnectionSettings::kMaxBufferLength;
constexpr long ConnectionSettings::kMaxBatch;

ConnectionSettings ConnectionSettings::from(const SDOPackage::NVList& properties) {
  ConnectionSettings s;
  if (NVUtil::isStringValue(properties, "dataport.dataflow_type", "Pull")) s.flow = Flow::Pull;
  if (NVUtil::isStringValue(properties, "dataport.subscription_type", "New"))
    s.subscription = Subscription::New;
  else if (NVUtil::isStringValue(properties, "dataport.subscription_type", "Periodic"))
    s.subscription = Subscription::Periodic;
  s.pushRate = rateOr(properties, "dataport.push_rate", s.pushRate);
  s.pullRate = rateOr(properties, "dataport.pull_rate", s.pullRate);
  const auto type = InterfaceTypes::find(NVUtil::toString(properties, "dataport.interface_type"));
  // A name that is not registered keeps Any.
  if (type && type->batched) s.interface = Interface::AnyBatch;
  s.bufferLength = countOr(properties, "dataport.buffer.length", s.bufferLength);
  s.batchMax = countOr(properties, "dataport.batch.max", s.batchMax);
  if (NVUtil::isStringValue(properties, "dataport.buffer.full_policy", "drop_oldest"))
    s.fullPolicy = FullPolicy::DropOldest;
  s.peerLossTimeoutMs = countOr(properties, "dataport.peer_loss_timeout", s.peerLossTimeoutMs);
  return s;
}

}  // namespace RTC
