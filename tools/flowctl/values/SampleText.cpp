/*
 * Renders one CORBA::Any as one line in the chosen format. line() hands a TimedLong to
 * SampleCodec; other values become ordered JSON through the DynamicCodec, which is then dumped,
 * spread over csv cells or split into time and data. For csv, flatten() walks the type for the
 * column names and cells() walks it again for the values, so a change to the order or depth of one
 * has to be made in the other.
 */
#include "tools/flowctl/values/SampleText.h"

#include <cstdio>

#include <BasicDataType.hh>

namespace flowctl {

using Json = nlohmann::ordered_json;

namespace {

bool isTimedLong(CORBA::TypeCode_ptr type) {
  // Nil means the port's type is not known; line() then tests the type of each value.
  return !CORBA::is_nil(type) && type->equivalent(RTC::_tc_TimedLong);
}

bool printable(const std::string& s) {
  // Unsigned, because the bytes of a UTF-8 character are negative in a signed char and would pass
  // for control characters.
  for (unsigned char c : s)
    if (c < 0x20 || c == 0x7f) return false;
  return true;
}

// A field of the text form: a string as it is when it keeps the line one
// line, anything else in JSON.
std::string textOf(const Json& value) {
  if (value.is_string() && printable(value.get_ref<const std::string&>()))
    return value.get<std::string>();
  return value.dump();
}

std::string joined(const std::vector<std::string>& fields) {
  std::string out;
  // Adds no quotes: cells() has already quoted the values that need them.
  for (std::size_t i = 0; i < fields.size(); ++i) out += (i == 0 ? "" : ",") + fields[i];
  return out;
}

}  // namespace

SampleText::SampleText(const DynamicCodec& codec, CORBA::TypeCode_ptr type,
                       SampleCodec::Format format)
    : m_codec(codec),
      m_type(CORBA::TypeCode::_duplicate(type)),
      m_format(format),
      m_timedLong(isTimedLong(type)) {}

std::string SampleText::header() const {
  if (m_format != SampleCodec::Format::Csv || CORBA::is_nil(m_type)) return "";
  if (m_timedLong) return SampleCodec::header(m_format);
  return joined(columns(m_type));
}

std::vector<std::string> SampleText::columns(CORBA::TypeCode_ptr type) {
  std::vector<std::string> out;
  flatten(type, "", out);
  return out;
}

void SampleText::flatten(CORBA::TypeCode_ptr type, const std::string& prefix,
                         std::vector<std::string>& out) {
  CORBA::TypeCode_var t = DynamicCodec::unaliased(type);
  // The cap bounds the descent: a struct whose path has reached 1024 characters becomes one
  // column.
  if (t->kind() == CORBA::tk_struct && prefix.size() < 1024) {
    for (CORBA::ULong i = 0; i < t->member_count(); ++i) {
      CORBA::TypeCode_var member = t->member_type(i);
      flatten(member, prefix.empty() ? t->member_name(i) : prefix + "." + t->member_name(i), out);
    }
    return;
  }
  // A type that is no struct at the top has no path, so its single column is called "value".
  out.push_back(prefix.empty() ? "value" : prefix);
}

void SampleText::cells(CORBA::TypeCode_ptr type, const Json& value, std::vector<std::string>& out) {
  CORBA::TypeCode_var t = DynamicCodec::unaliased(type);
  if (t->kind() == CORBA::tk_struct && value.is_object()) {
    for (CORBA::ULong i = 0; i < t->member_count(); ++i) {
      CORBA::TypeCode_var member = t->member_type(i);
      const auto it = value.find(t->member_name(i));
      // The type sets the order, not the JSON. A member the JSON lacks goes on as null and ends as
      // an empty cell.
      cells(member, it == value.end() ? Json() : *it, out);
    }
    return;
  }
  if (value.is_null()) {
    out.emplace_back();
  } else if (value.is_string()) {
    out.push_back(csvField(value.get<std::string>()));
  } else if (value.is_array() || value.is_object()) {
    // Quoted even without a comma inside, so [5] and [5,6] look alike to a reader.
    out.push_back(csvField(value.dump(), true));
  } else {
    out.push_back(value.dump());
  }
}

std::string SampleText::csvField(const std::string& text, bool alwaysQuote) {
  // Spaces at either end are quoted too, as some csv readers trim them. Example: a "b" becomes "a
  // ""b""".
  const bool quote = alwaysQuote || text.find_first_of(",\"\r\n") != std::string::npos ||
                     (!text.empty() && (text.front() == ' ' || text.back() == ' '));
  if (!quote) return text;
  std::string out = "\"";
  for (char c : text) {
    if (c == '"') out += '"';
    out += c;
  }
  return out + "\"";
}

std::string SampleText::line(const CORBA::Any& sample) const {
  CORBA::TypeCode_var own = sample.type();
  if (m_timedLong || (CORBA::is_nil(m_type) && isTimedLong(own))) {
    const RTC::TimedLong* value = nullptr;
    // The Any keeps ownership of the value. If the extraction fails, the general path below prints
    // the sample.
    if (sample >>= value) return SampleCodec::format(*value, m_format);
  }
  const Json value = m_codec.toJson(sample);
  switch (m_format) {
    case SampleCodec::Format::Json:
      return value.dump();
    case SampleCodec::Format::Csv: {
      std::vector<std::string> fields;
      cells(own, value, fields);
      return joined(fields);
    }
    case SampleCodec::Format::Text:
      break;
  }
  const long tm = DynamicCodec::timeField(own);
  if (tm < 0 || !value.is_object()) return textOf(value);
  CORBA::TypeCode_var t = DynamicCodec::unaliased(own);
  const std::string tmName = t->member_name(static_cast<CORBA::ULong>(tm));
  const Json& stamp = value[tmName];
  char time[40];
  // The padding to nine digits makes nsec a true fraction: 7 prints as .000000007, not .7.
  std::snprintf(time, sizeof time, "%lu.%09lu", stamp.value("sec", 0UL), stamp.value("nsec", 0UL));
  Json rest = Json::object();
  for (auto it = value.begin(); it != value.end(); ++it)
    if (it.key() != tmName) rest[it.key()] = it.value();
  if (rest.empty()) return time;
  // A single remaining field loses its name: "data" of 1.5 prints as 1.5 after the time. Two or
  // more stay an object, with their names.
  return std::string(time) + " " + textOf(rest.size() == 1 ? rest.begin().value() : rest);
}

}  // namespace flowctl
