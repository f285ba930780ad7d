/*
 * Makes, records and ends the connections of a port, together with the other ports named in a
 * connector profile. connect() validates a request and starts notify_connect() at the first port;
 * each port publishes its interfaces, passes the profile to the next, and subscribes once that
 * call has returned. Disconnecting runs down the same chain, and each port erases its record
 * before it tears down. The list of connections lives in m_profile under m_mutex, which is not
 * held while a neighbouring port is notified or an interface hook runs. Derived ports supply the
 * transport work through the virtual hooks at the end.
 */
#include "middleware/connection/PortBase.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <random>
#include <vector>

#include "middleware/connection/ConnectionSettings.h"
#include "middleware/connection/FlushLoopCheck.h"
#include "middleware/connection/InterfaceTypes.h"
#include "middleware/base/Logger.h"
#include "middleware/base/NVUtil.h"
#include "middleware/base/ObjectKeys.h"
#include "middleware/base/ReturnCode.h"
#include "middleware/base/ServantRelease.h"

namespace RTC {

namespace {

// The generator is shared by the process and not thread-safe by itself, so both halves are drawn
// under the mutex; the formatting needs no lock.
std::string newConnectorId() {
  static std::mutex mutex;
  static std::mt19937_64 generator{std::random_device{}()};
  std::uint64_t high;
  std::uint64_t low;
  {
    std::lock_guard<std::mutex> lock(mutex);
    high = generator();
    low = generator();
  }
  // A version 4 UUID.
  high = (high & 0xffffffffffff0fffULL) | 0x0000000000004000ULL;
  // Sets the top two bits to binary 10, the UUID variant, so the fourth group of the text begins
  // with 8, 9, a or b.
  low = (low & 0x3fffffffffffffffULL) | 0x8000000000000000ULL;
  // 32 hexadecimal digits, 4 hyphens and the terminating null.
  char text[37];
  std::snprintf(text, sizeof text, "%08x-%04x-%04x-%04x-%012llx",
                static_cast<unsigned>(high >> 32), static_cast<unsigned>((high >> 16) & 0xffff),
                static_cast<unsigned>(high & 0xffff), static_cast<unsigned>(low >> 48),
                static_cast<unsigned long long>(low & 0xffffffffffffULL));
  return text;
}

// Slower than one sample in 100 s is not a rate but a mistake; a period
// that long also keeps the publisher's clock arithmetic far from overflow.
constexpr double kMinRate = 0.01;
constexpr double kMaxRate = 1e6;

bool equalsIgnoringCase(const std::string& a, const char* b) {
  const std::string other(b);
  return a.size() == other.size() &&
         std::equal(a.begin(), a.end(), other.begin(), [](char x, char y) {
           // std::tolower() is undefined for negative values other than EOF, which a plain char
           // can hold, hence the cast.
           return std::tolower(static_cast<unsigned char>(x)) ==
                  std::tolower(static_cast<unsigned char>(y));
         });
}

// Overwrites an entry that is there and appends one only when it is missing, so repeated calls,
// such as several ports setting "connector.error", do not pile up entries.
void setString(SDOPackage::NVList& list, const char* name, const char* value) {
  const CORBA::Long index = NVUtil::find_index(list, name);
  if (index < 0) {
    NVUtil::appendString(list, name, value);
  } else {
    list[static_cast<CORBA::ULong>(index)].value <<= value;
  }
}

// Resolves a text setting against its allowed values, case aside, writing
// the canonical spelling back. Missing: `fallback` is added.
ReturnCode_t normalise(SDOPackage::NVList& list, const char* name,
                       const std::vector<const char*>& allowed, const char* fallback,
                       std::string& reason) {
  if (NVUtil::find_index(list, name) < 0) {
    setString(list, name, fallback);
    return RTC_OK;
  }
  if (!NVUtil::isString(list, name)) {
    reason = std::string("property \"") + name + "\" must hold a string";
    return BAD_PARAMETER;
  }
  // The caller's spelling is replaced by the one in `allowed`: "flush" becomes "Flush". Later
  // checks can then compare exactly.
  const std::string given = NVUtil::toString(list, name);
  for (const char* value : allowed) {
    if (equalsIgnoringCase(given, value)) {
      setString(list, name, value);
      return RTC_OK;
    }
  }
  reason = std::string("property \"") + name + "\" has unknown value \"" + given + "\"";
  return BAD_PARAMETER;
}

ReturnCode_t checkRate(SDOPackage::NVList& list, const char* name, std::string& reason) {
  if (NVUtil::find_index(list, name) < 0) return RTC_OK;  // the data port's default applies
  const std::string text = NVUtil::toString(list, name);
  char* end = nullptr;
  const double rate = text.empty() ? 0.0 : std::strtod(text.c_str(), &end);
  // `*end` must be the terminator, so "10Hz" is refused, and the finite test is needed because
  // strtod() accepts "nan" and "inf". NaN would also pass both range comparisons.
  if (text.empty() || end == nullptr || *end != '\0' || !std::isfinite(rate) || rate < kMinRate ||
      rate > kMaxRate) {
    reason = std::string("property \"") + name + "\" must be a rate in Hz from 0.01 to 1e6, not \"" +
             text + "\"";
    return BAD_PARAMETER;
  }
  return RTC_OK;
}

// A whole number from `low` to `high`, when the property is there.
ReturnCode_t checkCount(SDOPackage::NVList& list, const char* name, long low, long high,
                        std::string& reason) {
  if (NVUtil::find_index(list, name) < 0) return RTC_OK;
  const std::string text = NVUtil::toString(list, name);
  char* end = nullptr;
  // strtoll() sets errno on overflow but does not clear it on success, so a value left by an
  // earlier call would refuse a good number.
  errno = 0;
  const long long value = text.empty() ? -1 : std::strtoll(text.c_str(), &end, 10);
  if (text.empty() || end == nullptr || *end != '\0' || errno != 0 || value < low ||
      value > high) {
    reason = std::string("property \"") + name + "\" must be a whole number from " +
             std::to_string(low) + " to " + std::to_string(high) + ", not \"" + text + "\"";
    return BAD_PARAMETER;
  }
  return RTC_OK;
}

// The marshalled size of `value`, as it would go into a message; the
// largest size there is when it cannot be marshalled.
template <class T>
std::size_t marshalledSize(const T& value) {
  try {
    cdrMemoryStream stream;
    value >>= stream;
    return stream.bufSize();
  } catch (...) {
    return static_cast<std::size_t>(-1);
  }
}

// Adds without wrapping: the result sticks at the largest size. A part that marshalledSize() could
// not measure therefore keeps the whole total at the maximum, where it exceeds any smaller limit
// instead of wrapping round to a small number.
std::size_t addUp(std::size_t a, std::size_t b) {
  return a > static_cast<std::size_t>(-1) - b ? static_cast<std::size_t>(-1) : a + b;
}

// The bytes of a connector profile as its cap counts them: the connector's
// name and id, its ports' references as marshalled, and each property's
// name and text, or the marshalled size of a value that is no string.
std::size_t connectorBytes(const ConnectorProfile& profile) {
  std::size_t total = addUp(std::strlen(profile.name), std::strlen(profile.connector_id));
  total = addUp(total, marshalledSize(profile.ports));
  for (CORBA::ULong i = 0; i < profile.properties.length(); ++i) {
    const SDOPackage::NameValue& property = profile.properties[i];
    total = addUp(total, std::strlen(property.name));
    const char* text = nullptr;
    // The extraction succeeds for a string value only, and sets `text`; anything else is measured
    // in marshalled form.
    total = addUp(total, (property.value >>= text) ? std::strlen(text)
                                                   : marshalledSize(property.value));
  }
  return total;
}

// Refuses a connector profile with more than `maxProperties` properties or
// more than `maxBytes` bytes (see connectorBytes()).
ReturnCode_t checkConnectorSize(const ConnectorProfile& profile, CORBA::ULong maxProperties,
                                std::size_t maxBytes, std::string& reason) {
  // The count is compared first because it costs nothing, while connectorBytes() marshals the
  // ports and each value that is no string.
  const CORBA::ULong count = profile.properties.length();
  if (count > maxProperties) {
    reason = "the connector profile has " + std::to_string(count) + " properties, more than the " +
             std::to_string(maxProperties) + " allowed";
    return BAD_PARAMETER;
  }
  const std::size_t bytes = connectorBytes(profile);
  if (bytes > maxBytes) {
    reason = "the connector profile takes " +
             (bytes == static_cast<std::size_t>(-1) ? std::string("an unknown number of")
                                                    : std::to_string(bytes)) +
             " bytes, more than the " + std::to_string(maxBytes) + " allowed";
    return BAD_PARAMETER;
  }
  return RTC_OK;
}

// Refuses one more connection, of `incoming` bytes as marshalled, when the
// connections `kept` are as many or as big as a port may keep.
ReturnCode_t checkRoomForConnection(const ConnectorProfileList& kept, std::size_t incoming,
                                    std::string& reason) {
  if (kept.length() >= PortBase::kMaxConnections) {
    reason = "the port has " + std::to_string(kept.length()) +
             " connections, as many as it keeps";
    return OUT_OF_RESOURCES;
  }
  // Each connection, the new one included, is charged kConnectionStatsBytes on top of its profile,
  // because get_port_profile() and get_connector_profiles() add statistics to the copies they
  // return. With two connections kept, the total is three profiles plus three such allowances.
  std::size_t total = addUp(incoming, PortBase::kConnectionStatsBytes);
  for (CORBA::ULong i = 0; i < kept.length(); ++i)
    total = addUp(total, addUp(marshalledSize(kept[i]), PortBase::kConnectionStatsBytes));
  if (total > PortBase::kMaxConnectionsBytes) {
    reason = "the port's connection profiles would take " + std::to_string(total) +
             " bytes, more than the " + std::to_string(PortBase::kMaxConnectionsBytes) +
             " a port keeps";
    return OUT_OF_RESOURCES;
  }
  return RTC_OK;
}

}  // namespace

PortBase::PortBase(const char* name) : m_name(name != nullptr ? name : "") {
  m_profile.name = CORBA::string_dup(m_name.c_str());
  m_profile.port_ref = ::RTC::PortService::_nil();
  m_profile.owner = ::RTC::RTObject::_nil();
}

PortBase::~PortBase() = default;

// Later calls return the reference made by the first. ObjectKeys::activate() is tried first, and
// _this() activates the servant when that gives nil. The returned pointer still belongs to the
// port, so a caller that keeps it must duplicate it. Until this has run indexIn() finds nothing,
// and connect() and notify_connect() refuse.
PortService_ptr PortBase::activateObject() {
  if (CORBA::is_nil(m_objref)) {
    CORBA::Object_var random = ObjectKeys::activate(this);
    m_objref = CORBA::is_nil(random) ? _this() : ::RTC::PortService::_narrow(random);
    std::lock_guard<std::mutex> lock(m_mutex);
    m_profile.port_ref = ::RTC::PortService::_duplicate(m_objref);
  }
  return m_objref.in();
}

void PortBase::setOwner(RTObject_ptr owner) {
  std::lock_guard<std::mutex> lock(m_mutex);
  m_profile.owner = ::RTC::RTObject::_duplicate(owner);
}

PortProfile* PortBase::get_port_profile() {
  PortProfile* profile;
  {
    // The lock covers only the copy. The statistics hook is virtual and runs on that copy
    // afterwards, so an override may take its own locks without nesting them inside m_mutex.
    std::lock_guard<std::mutex> lock(m_mutex);
    profile = new PortProfile(m_profile);
  }
  for (CORBA::ULong i = 0; i < profile->connector_profiles.length(); ++i)
    addConnectionStats(profile->connector_profiles[i]);
  return profile;
}

ConnectorProfileList* PortBase::get_connector_profiles() {
  ConnectorProfileList* list = connectorProfiles();
  for (CORBA::ULong i = 0; i < list->length(); ++i) addConnectionStats((*list)[i]);
  return list;
}

// The recorded profiles without statistics, as a copy the caller owns. The disconnect loops walk
// such a copy because the list itself shrinks under them.
ConnectorProfileList* PortBase::connectorProfiles() {
  std::lock_guard<std::mutex> lock(m_mutex);
  return new ConnectorProfileList(m_profile.connector_profiles);
}

// The position of this port in the profile, which decides whom it passes calls on to. The result
// is -1 when it is not named or not yet activated; an entry whose comparison throws is passed
// over.
long PortBase::indexIn(const ConnectorProfile& profile) {
  if (CORBA::is_nil(m_objref)) return -1;
  for (CORBA::ULong i = 0; i < profile.ports.length(); ++i) {
    try {
      if (!CORBA::is_nil(profile.ports[i]) && m_objref->_is_equivalent(profile.ports[i]))
        return static_cast<long>(i);
    } catch (const CORBA::SystemException&) {
    }
  }
  return -1;
}

bool PortBase::findConnection(const std::string& id, ConnectorProfile& out) {
  std::lock_guard<std::mutex> lock(m_mutex);
  auto& list = m_profile.connector_profiles;
  for (CORBA::ULong i = 0; i < list.length(); ++i) {
    if (id == static_cast<const char*>(list[i].connector_id)) {
      out = list[i];
      return true;
    }
  }
  return false;
}

// Finding and removing happen under one lock, so of several threads ending the same connection
// just one gets true. The callers unsubscribe only then, which keeps the teardown from running
// twice for one record. The later entries move down one place to keep their order.
bool PortBase::eraseConnection(const std::string& id, ConnectorProfile& out) {
  std::lock_guard<std::mutex> lock(m_mutex);
  auto& list = m_profile.connector_profiles;
  for (CORBA::ULong i = 0; i < list.length(); ++i) {
    if (id == static_cast<const char*>(list[i].connector_id)) {
      out = list[i];
      for (CORBA::ULong j = i + 1; j < list.length(); ++j) list[j - 1] = list[j];
      list.length(list.length() - 1);
      return true;
    }
  }
  return false;
}

// Used by connect() and again by each port in notify_connect(), so it has to accept its own
// output: settings already in canonical form pass unchanged. The interface, dataflow and
// subscription types are filled in when missing, and the checks further down rely on that. The
// first failure ends the check, with `reason` set.
ReturnCode_t PortBase::checkConnectorProperties(SDOPackage::NVList& properties,
                                                std::string& reason) {
  const std::vector<std::string> typeNames = InterfaceTypes::names();
  std::vector<const char*> types;
  // These pointers refer to the strings in `typeNames`, which must outlive `types` and stay
  // unchanged.
  for (const auto& name : typeNames) types.push_back(name.c_str());
  const std::string fallback = InterfaceTypes::defaultName();
  ReturnCode_t rc =
      normalise(properties, "dataport.interface_type", types, fallback.c_str(), reason);
  if (rc != RTC_OK) return rc;
  rc = normalise(properties, "dataport.dataflow_type", {"Push", "Pull"}, "Push", reason);
  if (rc != RTC_OK) return rc;
  rc = normalise(properties, "dataport.subscription_type", {"Flush", "New", "Periodic"}, "Flush",
                 reason);
  if (rc != RTC_OK) return rc;
  rc = checkRate(properties, "dataport.push_rate", reason);
  if (rc != RTC_OK) return rc;
  rc = checkRate(properties, "dataport.pull_rate", reason);
  if (rc != RTC_OK) return rc;
  rc = checkCount(properties, "dataport.buffer.length", 1, ConnectionSettings::kMaxBufferLength,
                  reason);
  if (rc != RTC_OK) return rc;
  rc = checkCount(properties, "dataport.batch.max", 1, ConnectionSettings::kMaxBatch, reason);
  if (rc != RTC_OK) return rc;
  // Zero is allowed here, unlike for the two counts above, which start at 1.
  rc = checkCount(properties, "dataport.peer_loss_timeout", 0, 2147483647L, reason);
  if (rc != RTC_OK) return rc;
  // Checked only when given. Calling normalise() without this test would add "block" to every
  // connection that leaves the policy out.
  if (NVUtil::find_index(properties, "dataport.buffer.full_policy") >= 0) {
    rc = normalise(properties, "dataport.buffer.full_policy", {"block", "drop_oldest"}, "block",
                   reason);
    if (rc != RTC_OK) return rc;
  }
  const std::string typeName = NVUtil::toString(properties, "dataport.interface_type");
  if (const auto type = InterfaceTypes::find(typeName)) {
    const bool push = NVUtil::isStringValue(properties, "dataport.dataflow_type", "Push");
    // The dataflow type picks which of the two abilities counts: a type with push true and pull
    // false is refused for "Pull" and accepted for "Push".
    if (!(push ? type->push : type->pull)) {
      reason = "interface type \"" + typeName + "\" carries no " + (push ? "pushed" : "pulled") +
               " samples; use \"" + fallback + "\"";
      return BAD_PARAMETER;
    }
    if (push && type->flushOnly &&
        !NVUtil::isStringValue(properties, "dataport.subscription_type", "Flush")) {
      reason = "interface type \"" + typeName +
               "\" delivers every sample as it is written; its subscription type is \"Flush\"";
      return BAD_PARAMETER;
    }
  }
  const CORBA::Long typeIndex = NVUtil::find_index(properties, "dataport.data_type");
  if (typeIndex >= 0 && !NVUtil::isString(properties, "dataport.data_type")) {
    reason = "property \"dataport.data_type\" must hold a string";
    return BAD_PARAMETER;
  }
  return RTC_OK;
}

// Asks each port for its owner and compares it with the owners seen so far. PRECONDITION_NOT_MET
// means two ports share a component, RTC_ERROR that a port did not answer; connect() words its
// refusal by that difference. Unlike FlushLoopCheck, this applies to every subscription type and
// looks at this one connection only.
ReturnCode_t PortBase::checkNotLoopingBack(const ConnectorProfile& profile) {
  // A push connection between two ports of one component feeds the
  // component's own output back into its input: with a pass-through
  // component every sample would come round again without end.
  if (!NVUtil::isStringValue(profile.properties, "dataport.dataflow_type", "Push")) return RTC_OK;
  std::vector<RTObject_var> owners;
  for (CORBA::ULong i = 0; i < profile.ports.length(); ++i) {
    if (CORBA::is_nil(profile.ports[i])) continue;
    try {
      PortProfile_var peer = profile.ports[i]->get_port_profile();
      // A port without an owner cannot be matched to a component, so it takes no part in the
      // comparison.
      if (CORBA::is_nil(peer->owner)) continue;
      for (const auto& seen : owners)
        if (seen->_is_equivalent(peer->owner)) return PRECONDITION_NOT_MET;
      owners.push_back(::RTC::RTObject::_duplicate(peer->owner));
    } catch (const CORBA::SystemException&) {
      return RTC_ERROR;  // a port of the connection does not answer
    }
  }
  return RTC_OK;
}

// Returns the id of a recorded connection with the same ports and the same effective settings, or
// "" when there is none. It also writes "connector.given_settings" into `profile`, which happens
// even when no comparison follows. In connect() it runs after checkConnectorProperties(), so the
// types filled in there are among the recorded lines, in canonical spelling.
std::string PortBase::identicalConnection(ConnectorProfile& profile) {
  // The dataport.* settings the caller gave, sorted into one string that
  // travels with the connection, so that every port of it can tell an
  // identical request from one that differs in a setting.
  std::vector<std::string> given;
  for (CORBA::ULong i = 0; i < profile.properties.length(); ++i) {
    const std::string name = static_cast<const char*>(profile.properties[i].name);
    const char* text = nullptr;
    if (name.rfind("dataport.", 0) == 0 && (profile.properties[i].value >>= text) && text != nullptr)
      given.push_back(name + "=" + text);
  }
  // Sorting makes the text independent of the order in which the properties were listed.
  std::sort(given.begin(), given.end());
  std::string settings;
  for (const std::string& line : given) settings += line + "\n";
  setString(profile.properties, "connector.given_settings", settings.c_str());

  // A connection of one port has its peer in a reference among the
  // properties (a bare in-port or out-port), not among the ports: two of
  // them with other references are different connections.
  if (profile.ports.length() < 2) return "";
  // Compared as they take effect: a setting given at its default value is
  // the same connection as one left out.
  const std::string effective = ConnectionSettings::effectiveText(profile.properties);
  // Turns the recorded lines back into a property list, so that both sides go through the same
  // effectiveText(). The line "dataport.push_rate=10" becomes the name "dataport.push_rate" with
  // the value "10".
  auto effectiveOf = [](const std::string& given) {
    SDOPackage::NVList recorded;
    std::string::size_type start = 0;
    while (start < given.size()) {
      // find() gives npos when no newline is left; taking the smaller value ends the last line at
      // the end of the text and keeps `end + 1` from wrapping to 0.
      const auto end = std::min(given.find('\n', start), given.size());
      const std::string line = given.substr(start, end - start);
      // Split at the first '=', so a value may itself contain that character.
      const auto eq = line.find('=');
      if (eq != std::string::npos)
        setString(recorded, line.substr(0, eq).c_str(), line.substr(eq + 1).c_str());
      start = end + 1;
    }
    return ConnectionSettings::effectiveText(recorded);
  };
  std::lock_guard<std::mutex> lock(m_mutex);
  const ConnectorProfileList& list = m_profile.connector_profiles;
  for (CORBA::ULong i = 0; i < list.length(); ++i) {
    if (list[i].ports.length() != profile.ports.length()) continue;
    // The settings are compared before the ports, since a mismatch here saves comparing references
    // pair by pair.
    if (effectiveOf(NVUtil::toString(list[i].properties, "connector.given_settings")) != effective)
      continue;
    bool samePorts = true;
    // Order does not matter: ports A, B match a record of B, A.
    for (CORBA::ULong a = 0; a < profile.ports.length() && samePorts; ++a) {
      bool found = false;
      for (CORBA::ULong b = 0; b < list[i].ports.length() && !found; ++b)
        found = profile.ports[a]->_is_equivalent(list[i].ports[b]);
      samePorts = found;
    }
    if (samePorts) return static_cast<const char*>(list[i].connector_id);
  }
  return "";
}

// Checks the request from the cheapest test to the most costly: the profile itself first, then the
// connections of this port, then remote calls to the peers and the walk for loops. Nothing is
// published or recorded before notify_connect(), so a refusal up to that point needs no undoing.
// `profile` is changed on the way: it gains an id, default settings and, on refusal,
// "connector.error".
ReturnCode_t PortBase::connect(ConnectorProfile& profile) {
  auto refuse = [&profile](ReturnCode_t rc, const std::string& reason) {
    setString(profile.properties, "connector.error", reason.c_str());
    Logger::info("connect refused: " + reason);
    return rc;
  };
  if (profile.ports.length() == 0) return refuse(BAD_PARAMETER, "the profile names no port");
  const long self = indexIn(profile);
  if (self < 0) return refuse(BAD_PARAMETER, "port \"" + m_name + "\" is not in the profile");
  for (CORBA::ULong i = 0; i < profile.ports.length(); ++i)
    if (CORBA::is_nil(profile.ports[i])) return refuse(BAD_PARAMETER, "the profile names a nil port");
  {
    std::string reason;
    const ReturnCode_t rc =
        checkConnectorSize(profile, kMaxConnectorProperties, kMaxConnectorBytes, reason);
    if (rc != RTC_OK) return refuse(rc, reason);
  }

  std::string id = static_cast<const char*>(profile.connector_id);
  if (id.empty()) {
    id = newConnectorId();
    profile.connector_id = CORBA::string_dup(id.c_str());
  } else {
    ConnectorProfile existing;
    if (findConnection(id, existing))
      return refuse(BAD_PARAMETER, "connection \"" + id + "\" exists already");
  }

  std::string reason;
  ReturnCode_t rc = checkConnectorProperties(profile.properties, reason);
  if (rc != RTC_OK) return refuse(rc, reason);
  // Must follow checkConnectorProperties(): the comparison needs default values filled in and
  // spellings made canonical.
  const std::string twin = identicalConnection(profile);
  if (!twin.empty()) return refuse(BAD_PARAMETER, "an identical connection exists already: " + twin);
  rc = checkNotLoopingBack(profile);
  if (rc == PRECONDITION_NOT_MET)
    return refuse(rc, "a push connection between ports of one component loops back into it");
  if (rc != RTC_OK) return refuse(rc, "a port of the connection does not answer");
  std::string loop;
  if (FlushLoopCheck::closesLoop(profile, loop))
    return refuse(PRECONDITION_NOT_MET,
                  "the connection would close a loop of Flush connections (" + loop +
                      "): every sample would come round again without end");

  try {
    // The chain has to begin at port 0, because each port notifies only those after it. When this
    // port is the first, it calls itself directly rather than through its reference.
    rc = self == 0 ? notify_connect(profile) : profile.ports[0]->notify_connect(profile);
  } catch (const CORBA::SystemException&) {
    return refuse(RTC_ERROR, "the first port of the connection does not answer");
  }
  // A port that refused may have written a more precise reason already, which this general one
  // must not replace.
  if (rc != RTC_OK && NVUtil::find_index(profile.properties, "connector.error") < 0)
    return refuse(rc, std::string("a port refused the connection with ") + toString(rc));
  return rc;
}

// Handles this port's part of a new connection and passes it on. For ports A, B, C the calls nest:
// A, B and C publish in that order, then C, B and A subscribe and record on the way back. A
// failure after publishing unsubscribes this port, and each caller up the chain sees the error
// code and does the same. A peer can call this directly, so it repeats the checks on size,
// settings and id.
ReturnCode_t PortBase::notify_connect(ConnectorProfile& profile) {
  const long self = indexIn(profile);
  if (self < 0) return BAD_PARAMETER;
  // Named again further on, this port would pass the connection on to
  // itself without end, one nested call deeper each time.
  for (CORBA::ULong j = static_cast<CORBA::ULong>(self) + 1; j < profile.ports.length(); ++j) {
    bool again = false;
    try {
      again = !CORBA::is_nil(profile.ports[j]) && m_objref->_is_equivalent(profile.ports[j]);
    } catch (const CORBA::SystemException&) {
    }
    if (again) {
      setString(profile.properties, "connector.error",
                ("port \"" + m_name + "\" is named more than once in the profile").c_str());
      return BAD_PARAMETER;
    }
  }
  std::string reason;
  // The limits are wider than in connect(), because by now the profile carries an id, default
  // settings and what earlier ports have published.
  ReturnCode_t rc = checkConnectorSize(profile, kMaxConnectorProperties + kAddedConnectorProperties,
                                       kMaxConnectorBytes + kAddedConnectorBytes, reason);
  if (rc == RTC_OK) rc = checkConnectorProperties(profile.properties, reason);
  if (rc == RTC_OK) {
    // Early, so that a full port refuses before the others do any work;
    // checked again, exactly, when the connection is recorded.
    std::lock_guard<std::mutex> lock(m_mutex);
    // Later ports will still add to the profile, so kAddedConnectorBytes is counted in as a
    // reserve.
    rc = checkRoomForConnection(m_profile.connector_profiles,
                                addUp(marshalledSize(profile), kAddedConnectorBytes), reason);
  }
  if (rc != RTC_OK) {
    setString(profile.properties, "connector.error", reason.c_str());
    return rc;
  }
  const std::string id = static_cast<const char*>(profile.connector_id);
  if (id.empty()) return BAD_PARAMETER;
  {
    ConnectorProfile existing;
    if (findConnection(id, existing)) return BAD_PARAMETER;
  }

  // Comes before the call to the next port, so that the ports further on find this port's entries
  // in the profile.
  rc = publishInterfaces(profile);
  if (rc != RTC_OK) return rc;

  const CORBA::ULong next = static_cast<CORBA::ULong>(self) + 1;
  if (next < profile.ports.length()) {
    try {
      // `profile` is passed by reference and comes back with what the later ports published, which
      // subscribeInterfaces() below can then use.
      rc = profile.ports[next]->notify_connect(profile);
    } catch (const CORBA::SystemException&) {
      rc = RTC_ERROR;
      setString(profile.properties, "connector.error", "a port of the connection does not answer");
    }
    if (rc != RTC_OK) {
      // What this port published for the connection (a segment, say) goes.
      unsubscribeInterfaces(profile);
      return rc;
    }
  }

  // The ports after this one have recorded the connection: end it there.
  auto endAfterThis = [&] {
    for (CORBA::ULong j = next; j < profile.ports.length(); ++j) {
      try {
        profile.ports[j]->notify_disconnect(id.c_str());
        break;  // it passes the disconnection on down the chain
      } catch (const CORBA::SystemException&) {
      }
    }
  };
  rc = subscribeInterfaces(profile);
  if (rc != RTC_OK) {
    unsubscribeInterfaces(profile);
    endAfterThis();
    return rc;
  }

  {
    std::lock_guard<std::mutex> lock(m_mutex);
    auto& list = m_profile.connector_profiles;
    // Now measured with the finished profile, without a reserve. The test and the append share one
    // lock, so two connections made at once cannot both take the last place.
    rc = checkRoomForConnection(list, marshalledSize(profile), reason);
    if (rc == RTC_OK) {
      list.length(list.length() + 1);
      list[list.length() - 1] = profile;
      return RTC_OK;
    }
  }
  // Connections made meanwhile took the room.
  unsubscribeInterfaces(profile);
  endAfterThis();
  setString(profile.properties, "connector.error", reason.c_str());
  return rc;
}

// An unknown id, or null taken as "", gives BAD_PARAMETER. For a known one the result is RTC_OK
// even when no peer answers, since this port's own side is ended in any case.
ReturnCode_t PortBase::disconnect(const char* connector_id) {
  const std::string id = connector_id != nullptr ? connector_id : "";
  ConnectorProfile profile;
  if (!findConnection(id, profile)) return BAD_PARAMETER;
  // Start the chain at the first port that answers; each passes it on.
  for (CORBA::ULong i = 0; i < profile.ports.length(); ++i) {
    try {
      // This port's own entry is called directly, not through its reference.
      if (m_objref->_is_equivalent(profile.ports[i])) {
        notify_disconnect(id.c_str());
      } else {
        profile.ports[i]->notify_disconnect(id.c_str());
      }
      break;
    } catch (const CORBA::SystemException&) {
    }
  }
  // Whatever the peers did, this port no longer takes part.
  ConnectorProfile left;
  // Normally the chain has come through this port and erased the record, so nothing is left to do.
  // It is still there when the chain stopped before reaching this port, and is then removed here.
  if (eraseConnection(id, left)) unsubscribeInterfaces(left);
  return RTC_OK;
}

ReturnCode_t PortBase::notify_disconnect(const char* connector_id) {
  const std::string id = connector_id != nullptr ? connector_id : "";
  ConnectorProfile profile;
  // Erasing comes first, so a second notification for the same id, from another port or thread,
  // finds no record and returns BAD_PARAMETER without unsubscribing again or passing anything on.
  if (!eraseConnection(id, profile)) return BAD_PARAMETER;
  unsubscribeInterfaces(profile);
  const long self = indexIn(profile);
  // When indexIn() gives -1 the loop begins at 0 and tries the ports from the start of the
  // profile. Otherwise only those after this one are told, which keeps the chain moving in one
  // direction.
  for (CORBA::ULong j = static_cast<CORBA::ULong>(self + 1); j < profile.ports.length(); ++j) {
    try {
      profile.ports[j]->notify_disconnect(id.c_str());
      // One port that answers is enough, as it notifies those behind it; whatever code it returns
      // is ignored.
      break;
    } catch (const CORBA::SystemException&) {
    }
  }
  return RTC_OK;
}

ReturnCode_t PortBase::disconnect_all() {
  ConnectorProfileList_var list = connectorProfiles();
  for (CORBA::ULong i = 0; i < list->length(); ++i) disconnect(list[i].connector_id);
  return RTC_OK;
}

// Differs from disconnect() in two ways: this port's side is ended before any peer is called, and
// every other port is told directly instead of relying on the first that answers to pass it on. A
// port reached twice has no record left the second time and returns BAD_PARAMETER, which is
// ignored here.
void PortBase::disconnectAllForShutdown() {
  ConnectorProfileList_var list = connectorProfiles();
  for (CORBA::ULong i = 0; i < list->length(); ++i) {
    const std::string id = static_cast<const char*>(list[i].connector_id);
    ConnectorProfile profile;
    // The list is a copy, so a connection may have been ended by a peer since it was taken;
    // whoever erased it also unsubscribes it.
    if (!eraseConnection(id, profile)) continue;
    unsubscribeInterfaces(profile);
    for (CORBA::ULong j = 0; j < profile.ports.length(); ++j) {
      try {
        if (!m_objref->_is_equivalent(profile.ports[j]))
          profile.ports[j]->notify_disconnect(id.c_str());
      } catch (const CORBA::SystemException&) {
      }
    }
  }
}

// May run more than once, as release() calls it again. The flag limits the servant's deactivation
// to one time, but deactivateInterfaces() runs on each call, so overrides have to bear repetition.
void PortBase::deactivate() {
  deactivateInterfaces();
  if (!m_deactivated) {
    m_deactivated = true;
    deactivateServant(this, m_objref.in());
  }
}

// The order matters: deactivation comes first, then the interfaces are released, then requests
// still running are waited for. Only after that does the port give up its own reference.
void PortBase::release() {
  deactivate();
  releaseInterfaces();
  if (!waitServantDrained(this))
    Logger::warning("port \"" + m_name + "\" still serves a request after 10 s; freeing it later");
  // This can delete the object when no other reference is held, so nothing may touch a member
  // after it.
  _remove_ref();
}

// Defaults for a port without a transport: publishing and subscribing succeed, and the other hooks
// do nothing. Such a port still takes part in the chain and records its connections.
ReturnCode_t PortBase::publishInterfaces(ConnectorProfile&) { return RTC_OK; }
ReturnCode_t PortBase::subscribeInterfaces(const ConnectorProfile&) { return RTC_OK; }
void PortBase::unsubscribeInterfaces(const ConnectorProfile&) {}
void PortBase::addConnectionStats(ConnectorProfile&) {}
void PortBase::deactivateInterfaces() {}
void PortBase::releaseInterfaces() {}

}  // namespace RTC
