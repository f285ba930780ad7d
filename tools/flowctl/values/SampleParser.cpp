/*
 * Turns the text of one sample into a Parsed and a Parsed into the CORBA::Any to send. parse()
 * takes one of two routes: SampleCodec for a TimedLong in its own forms, JSON for the rest.
 * Whether Parsed::timedLong is set records the route, and build() branches on that alone.
 * counter() fills the same Parsed from a number. The time is given only to build(), so a Parsed
 * can be built again with another stamp.
 */
#include "tools/flowctl/values/SampleParser.h"

#include <chrono>

#include "tools/flowctl/values/SampleCodec.h"
#include "tools/flowctl/ToolError.h"

namespace flowctl {

namespace {

std::string shown(const std::string& text) {
  return text.size() > 60 ? text.substr(0, 60) + "..." : text;
}

bool isNumeric(CORBA::TypeCode_ptr type) {
  // An alias has a kind of its own, tk_alias, which would fall into the default.
  CORBA::TypeCode_var t = DynamicCodec::unaliased(type);
  switch (t->kind()) {
    case CORBA::tk_short: case CORBA::tk_ushort: case CORBA::tk_long: case CORBA::tk_ulong:
    case CORBA::tk_longlong: case CORBA::tk_ulonglong: case CORBA::tk_float:
    case CORBA::tk_double: case CORBA::tk_octet:
      return true;
    default:
      return false;
  }
}

}  // namespace

RTC::Time SampleParser::now() {
  const auto since = std::chrono::system_clock::now().time_since_epoch();
  const auto sec = std::chrono::duration_cast<std::chrono::seconds>(since);
  // Only the part below a second is left here: 1700000000.25 s gives sec 1700000000 and nsec
  // 250000000.
  const auto nsec = std::chrono::duration_cast<std::chrono::nanoseconds>(since - sec);
  RTC::Time tm;
  tm.sec = static_cast<CORBA::ULong>(sec.count());
  tm.nsec = static_cast<CORBA::ULong>(nsec.count());
  return tm;
}

SampleParser::SampleParser(const DynamicCodec& codec, CORBA::TypeCode_ptr type)
    : m_codec(codec),
      m_type(CORBA::TypeCode::_duplicate(type)),
      m_typeName(DynamicCodec::typeName(type)),
      m_timedLong(type->equivalent(RTC::_tc_TimedLong)) {}

std::optional<SampleParser::Parsed> SampleParser::parse(const std::string& text) const {
  const auto first = text.find_first_not_of(" \t\r");
  if (first == std::string::npos || text[first] == '#') return std::nullopt;

  nlohmann::json json;
  // Failing to parse is no error yet: "1700000000.000000007 42" is not JSON but a good TimedLong.
  bool isJson = true;
  try {
    json = nlohmann::json::parse(text);
  } catch (const nlohmann::json::exception&) {
    isJson = false;
  }
  // TimedLong keeps its own forms; only the nested JSON form, which names
  // its time stamp "tm", is read like any other type's.
  if (m_timedLong && !(isJson && json.is_object() && json.contains("tm"))) {
    std::optional<SampleCodec::Parsed> old = SampleCodec::parse(text);
    if (!old) return std::nullopt;
    Parsed parsed;
    parsed.timedLong = old->sample;
    parsed.stamped = old->stamped;
    return parsed;
  }
  if (!isJson)
    throw ToolError::usage("malformed value '" + shown(text) + "': not JSON (a " + m_typeName +
                           " is given as a JSON object of its fields)");
  const long data = DynamicCodec::dataField(m_type);
  // A bare "[1,2]" becomes {"data":[1,2]}. An object is not wrapped: it is read as the whole
  // value.
  if (!json.is_object() && data >= 0) json = nlohmann::json{{"data", json}};
  Parsed parsed;
  parsed.json = json;
  // A type without a time field counts as stamped, as there is nothing to fill in.
  parsed.stamped = DynamicCodec::timeField(m_type) < 0 || (json.is_object() && json.contains("tm"));
  try {
    // The result is dropped, so the zero time goes nowhere.
    build(parsed, RTC::Time{0, 0});  // every mistake shows now, before anything is sent
  } catch (const ToolError& e) {
    throw ToolError::usage("malformed value '" + shown(text) + "': " + e.what());
  }
  return parsed;
}

CORBA::Any SampleParser::build(const Parsed& parsed, const RTC::Time& now) const {
  CORBA::Any any;
  if (parsed.timedLong) {
    RTC::TimedLong sample = *parsed.timedLong;
    if (!parsed.stamped) sample.tm = now;
    any <<= sample;
    return any;
  }
  return m_codec.fromJson(parsed.json, m_type, now);
}

SampleParser::Parsed SampleParser::counter(std::size_t n) const {
  Parsed parsed;
  if (m_timedLong) {
    RTC::TimedLong sample{};
    sample.data = static_cast<CORBA::Long>(n);
    parsed.timedLong = sample;
    return parsed;
  }
  const long data = DynamicCodec::dataField(m_type);
  CORBA::TypeCode_var t = DynamicCodec::unaliased(m_type);
  CORBA::TypeCode_var dataType;
  // Stays nil when there is no 'data' field; the test below checks data < 0 first, so isNumeric()
  // does not get the nil type.
  if (data >= 0) dataType = t->member_type(static_cast<CORBA::ULong>(data));
  if (data < 0 || !isNumeric(dataType))
    throw ToolError::usage("--count without VALUEs sends 0, 1, 2, ... as the data; " + m_typeName +
                           " has no numeric field 'data': give VALUEs");
  parsed.json = nlohmann::json{{"data", n}};
  parsed.stamped = DynamicCodec::timeField(m_type) < 0;
  return parsed;
}

}  // namespace flowctl
