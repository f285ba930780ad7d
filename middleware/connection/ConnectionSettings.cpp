/*
 * Turns a connection's property list into typed settings, and into a text by which two connections
 * can be compared. from() starts with the defaults of the struct and replaces those for which the
 * list holds a usable value; the small readers above it fall back instead of reporting an error.
 * effectiveText() builds on from(), so it compares settings as they take effect, and adds the
 * remaining "dataport." strings as given. knownKeys() is shared by the key check and by
 * effectiveText(), which uses it to tell which entries it has dealt with already.
 */
#include "middleware/connection/ConnectionSettings.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <cstdlib>

#include "middleware/connection/InterfaceTypes.h"
#include "middleware/base/NVUtil.h"

namespace RTC {

namespace {
// The whole text has to be a number above zero: "50" gives 50, while "50Hz", "0", "-5" and "nan"
// give the fallback. A rate of zero would have no period.
double rateOr(const SDOPackage::NVList& properties, const char* name, double fallback) {
  const std::string text = NVUtil::toString(properties, name);
  if (text.empty()) return fallback;
  char* end = nullptr;
  const double rate = std::strtod(text.c_str(), &end);
  return end != nullptr && *end == '\0' && rate > 0 ? rate : fallback;
}
// Unlike a rate, zero is accepted, since it has a meaning of its own for the time-outs: no
// peer-loss limit, or the process's call time-out.
long countOr(const SDOPackage::NVList& properties, const char* name, long fallback) {
  const std::string text = NVUtil::toString(properties, name);
  if (text.empty()) return fallback;
  char* end = nullptr;
  const long value = std::strtol(text.c_str(), &end, 10);
  return end != nullptr && *end == '\0' && value >= 0 ? value : fallback;
}
// Read after the port has written each word in its canonical spelling;
// compared case aside all the same, so that settings as a user gave them
// ("new") read as they will take effect.
bool isWord(const SDOPackage::NVList& properties, const char* name, const char* word) {
  const std::string text = NVUtil::toString(properties, name);
  // The lengths are compared first because std::equal() is given no end for `word` and would read
  // past it. The casts matter too: tolower() is undefined for a negative char.
  return text.size() == std::strlen(word) &&
         std::equal(text.begin(), text.end(), word, [](char a, char b) {
           return std::tolower(static_cast<unsigned char>(a)) ==
                  std::tolower(static_cast<unsigned char>(b));
         });
}
// Nine significant digits without trailing zeros, so that "100", "100.0" and "1e2" all come out as
// "100" and compare equal in effectiveText().
std::string number(double value) {
  char text[32];
  std::snprintf(text, sizeof text, "%.9g", value);
  return text;
}
}  // namespace

// from() does not apply these two limits; it passes on the counts as they were read.
constexpr long ConnectionSettings::kMaxBufferLength;
constexpr long ConnectionSettings::kMaxBatch;

ConnectionSettings ConnectionSettings::from(const SDOPackage::NVList& properties) {
  ConnectionSettings s;
  // A word that is not recognised leaves the default in place, here and for the subscription type
  // and the full policy.
  if (isWord(properties, "dataport.dataflow_type", "Pull")) s.flow = Flow::Pull;
  if (isWord(properties, "dataport.subscription_type", "New"))
    s.subscription = Subscription::New;
  else if (isWord(properties, "dataport.subscription_type", "Periodic"))
    s.subscription = Subscription::Periodic;
  s.pushRate = rateOr(properties, "dataport.push_rate", s.pushRate);
  s.pullRate = rateOr(properties, "dataport.pull_rate", s.pullRate);
  const std::string asked = NVUtil::toString(properties, "dataport.interface_type");
  // Without a registered type of that name the text stays as it was asked for and batched is
  // false.
  const auto type = InterfaceTypes::find(asked.empty() ? InterfaceTypes::defaultName() : asked);
  s.interfaceType = type ? type->name : asked;
  s.batched = type && type->batched;
  s.bufferLength = countOr(properties, "dataport.buffer.length", s.bufferLength);
  s.batchMax = countOr(properties, "dataport.batch.max", s.batchMax);
  if (isWord(properties, "dataport.buffer.full_policy", "drop_oldest"))
    s.fullPolicy = FullPolicy::DropOldest;
  s.peerLossTimeoutMs = countOr(properties, "dataport.peer_loss_timeout", s.peerLossTimeoutMs);
  s.callTimeoutMs = countOr(properties, "dataport.call_timeout", s.callTimeoutMs);
  return s;
}

// Built on the first call and kept until the program ends, so callers may hold on to the
// reference.
const std::vector<std::string>& ConnectionSettings::knownKeys() {
  static const std::vector<std::string> keys{
      "dataport.interface_type",
      "dataport.dataflow_type",
      "dataport.subscription_type",
      "dataport.push_rate",
      "dataport.pull_rate",
      "dataport.buffer.length",
      "dataport.batch.max",
      "dataport.buffer.full_policy",
      "dataport.peer_loss_timeout",
      "dataport.call_timeout",
      "dataport.data_type",
  };
  return keys;
}

bool ConnectionSettings::isTransportReference(const std::string& key) {
  // "dataport." TYPE "." NAME "_ref", TYPE and NAME words of their own.
  static const std::string kPrefix = "dataport.", kSuffix = "_ref";
  // The length test also keeps the subtraction below from wrapping, and rules out "dataport._ref",
  // which has nothing between prefix and suffix.
  if (key.size() <= kPrefix.size() + kSuffix.size() || key.rfind(kPrefix, 0) != 0 ||
      key.compare(key.size() - kSuffix.size(), kSuffix.size(), kSuffix) != 0)
    return false;
  const std::string middle = key.substr(kPrefix.size(), key.size() - kPrefix.size() - kSuffix.size());
  const std::size_t dot = middle.find('.');
  // "dataport.abc.in_ref" leaves "abc.in" with its dot at 3, which passes. "dataport.in_ref" has
  // no dot, and "dataport.abc._ref" has no NAME after it.
  if (dot == 0 || dot == std::string::npos || dot + 1 == middle.size()) return false;
  // The character test lets dots through, so the search after the first dot is what refuses
  // "a.b.c".
  return std::all_of(middle.begin(), middle.end(), [](char c) {
    return std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '.';
  }) && middle.find('.', dot + 1) == std::string::npos;
}

bool ConnectionSettings::isKnownKey(const std::string& key) {
  if (key.rfind("dataport.", 0) != 0) return true;
  const auto& keys = knownKeys();
  return std::find(keys.begin(), keys.end(), key) != keys.end() || isTransportReference(key);
}

std::string ConnectionSettings::effectiveText(const SDOPackage::NVList& properties) {
  const ConnectionSettings s = from(properties);
  // The interface type by its name, case aside: a tool that has no
  // transport loaded compares by it too. The queue's settings count for
  // every push connection, since whether a type queues is the transport's
  // to say.
  std::string type = NVUtil::toString(properties, "dataport.interface_type");
  if (type.empty()) type = InterfaceTypes::defaultName();
  for (char& c : type) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  std::string text = "interface=" + type + "\n";
  text += std::string("flow=") + (s.flow == Flow::Push ? "Push" : "Pull") + "\n";
  if (s.flow == Flow::Push) {
    // Indexed by the enum's value: the order must stay that of Subscription.
    static const char* const kSubscriptions[] = {"Flush", "New", "Periodic"};
    text += std::string("subscription=") + kSubscriptions[static_cast<int>(s.subscription)] + "\n";
    // Settings that the flow or subscription does not use are left out, so two Flush connections
    // that differ only in their push rate give the same text.
    if (s.subscription == Subscription::Periodic) text += "push_rate=" + number(s.pushRate) + "\n";
    text += "peer_loss_timeout=" + std::to_string(s.peerLossTimeoutMs) + "\n";
    text += "call_timeout=" + std::to_string(s.callTimeoutMs) + "\n";
    text += "buffer.length=" + std::to_string(s.bufferLength) + "\n";
    text += "batch.max=" + std::to_string(s.batchMax) + "\n";
    text += std::string("buffer.full_policy=") +
            (s.fullPolicy == FullPolicy::Block ? "block" : "drop_oldest") + "\n";
  } else {
    text += "pull_rate=" + number(s.pullRate) + "\n";
  }
  // The rest as given: the data type, and settings read by no one here
  // (another runtime's, or a transport's), which may still matter to it.
  std::vector<std::string> rest;
  for (CORBA::ULong i = 0; i < properties.length(); ++i) {
    const std::string name = static_cast<const char*>(properties[i].name);
    const char* value = nullptr;
    // Extraction fails for a value that is not a string, and such an entry is passed over. The
    // characters still belong to the property list; they are copied into `rest` below.
    if (name.rfind("dataport.", 0) != 0 || !(properties[i].value >>= value) || value == nullptr)
      continue;
    const auto& keys = knownKeys();
    // A known key is either written above in its effective form or left out on purpose, such as a
    // pull rate on a push connection. Only the data type is known and still taken from here.
    if (name == "dataport.data_type" || std::find(keys.begin(), keys.end(), name) == keys.end())
      rest.push_back(name + "=" + value);
  }
  // The order in which the properties were listed must not make two equal connections look
  // different.
  std::sort(rest.begin(), rest.end());
  for (const std::string& line : rest) text += line + "\n";
  return text;
}

}  // namespace RTC
