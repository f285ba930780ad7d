/*
 * Turns one line of text into a time-stamped 32-bit integer sample, and writes a sample back as
 * text, csv or JSON. Parsing first sets aside lines that hold no sample, then sends a line
 * starting with a brace to the JSON reader and splits any other into fields, whose number decides
 * the form. The small field parsers check digits and ranges and get the whole line too, so that an
 * error can quote it. Bad input ends in a usage ToolError, while an empty optional means there was
 * nothing to read. No state is kept between calls.
 */
#include "tools/flowctl/values/SampleCodec.h"

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <vector>

#include <nlohmann/json.hpp>

#include "tools/flowctl/ToolError.h"

namespace flowctl {

namespace {

// Does not return, so callers can use a value after their check without an else branch. Only the
// first 60 characters of a longer text are quoted.
[[noreturn]] void malformed(const std::string& text, const std::string& why) {
  const std::string shown = text.size() > 60 ? text.substr(0, 60) + "..." : text;
  throw ToolError::usage("malformed value '" + shown + "': " + why);
}

bool allDigits(const std::string& s) {
  if (s.empty()) return false;
  for (char c : s)
    if (c < '0' || c > '9') return false;
  return true;
}

// The digit check comes before strtoll because strtoll alone would accept "12x" as 12. One leading
// sign is allowed; a bare "-" leaves no digits and is rejected.
CORBA::Long parseData(const std::string& whole, const std::string& field) {
  std::string digits = field;
  if (!digits.empty() && (digits[0] == '-' || digits[0] == '+')) digits = digits.substr(1);
  if (!allDigits(digits)) malformed(whole, "data must be a 32-bit integer");
  // strtoll leaves errno alone on success, so an old ERANGE would otherwise reject a good number.
  errno = 0;
  const long long value = std::strtoll(field.c_str(), nullptr, 10);
  if (errno == ERANGE || value < std::numeric_limits<CORBA::Long>::min() ||
      value > std::numeric_limits<CORBA::Long>::max())
    malformed(whole, "data must be a 32-bit integer");
  return static_cast<CORBA::Long>(value);
}

CORBA::ULong parseSeconds(const std::string& whole, const std::string& field) {
  // Ten digits cannot overflow strtoull, but they can exceed 32 bits: 4294967296 passes here and
  // is stopped by the comparison below.
  if (!allDigits(field) || field.size() > 10) malformed(whole, "seconds must be 0-4294967295");
  const unsigned long long value = std::strtoull(field.c_str(), nullptr, 10);
  if (value > std::numeric_limits<CORBA::ULong>::max())
    malformed(whole, "seconds must be 0-4294967295");
  return static_cast<CORBA::ULong>(value);
}

CORBA::ULong parseNanoseconds(const std::string& whole, const std::string& field) {
  // Nine digits reach 999999999 at most, so the length check is also the range check.
  if (!allDigits(field) || field.size() > 9) malformed(whole, "nanoseconds must be 0-999999999");
  return static_cast<CORBA::ULong>(std::strtoul(field.c_str(), nullptr, 10));
}

// "SEC" or "SEC.FRACTION", the fraction read as a decimal of a second.
RTC::Time parseTime(const std::string& whole, const std::string& field) {
  RTC::Time tm{0, 0};
  const auto dot = field.find('.');
  tm.sec = parseSeconds(whole, field.substr(0, dot));
  if (dot != std::string::npos) {
    std::string fraction = field.substr(dot + 1);
    if (!allDigits(fraction) || fraction.size() > 9)
      malformed(whole, "the fraction of a second takes 1-9 digits");
    // Padding on the right gives the digits their decimal weight: "1.5" becomes "500000000", half
    // a second, and "1.05" becomes "050000000". Base 10 below keeps the leading zero from
    // mattering.
    fraction.resize(9, '0');
    tm.nsec = static_cast<CORBA::ULong>(std::strtoul(fraction.c_str(), nullptr, 10));
  }
  return tm;
}

std::string trimmed(const std::string& s) {
  const auto first = s.find_first_not_of(" \t\r");
  if (first == std::string::npos) return "";
  const auto last = s.find_last_not_of(" \t\r");
  return s.substr(first, last - first + 1);
}

// A line with commas is csv ("SEC,NSEC,DATA"); any other splits at
// whitespace ("SEC.NSEC DATA").
std::vector<std::string> fieldsOf(const std::string& text) {
  std::vector<std::string> fields;
  if (text.find(',') != std::string::npos) {
    std::string::size_type start = 0;
    while (true) {
      const auto comma = text.find(',', start);
      // On the last field comma is npos, and substr cuts the oversized count at the end of the
      // text. Empty fields are kept, so "5," gives two fields and fails later as missing data.
      fields.push_back(trimmed(text.substr(start, comma - start)));
      if (comma == std::string::npos) break;
      start = comma + 1;
    }
    return fields;
  }
  std::string current;
  for (char c : text) {
    if (c == ' ' || c == '\t' || c == '\r') {
      if (!current.empty()) fields.push_back(current);
      current.clear();
    } else {
      current += c;
    }
  }
  if (!current.empty()) fields.push_back(current);
  return fields;
}

// Never returns an empty optional: it gives a sample or throws. The nested time is first rewritten
// to the flat form, so one set of checks serves both.
std::optional<SampleCodec::Parsed> parseJson(const std::string& text) {
  nlohmann::json j;
  try {
    j = nlohmann::json::parse(text);
  } catch (const nlohmann::json::exception&) {
    malformed(text, "not a JSON object");
  }
  if (!j.is_object() || !j.contains("data")) malformed(text, "a JSON sample needs \"data\"");
  // The nested form, as every type is written, or the flat one
  // {"sec":S,"nsec":N,"data":D} that older output used.
  if (j.contains("tm")) {
    if (j.contains("sec") || j.contains("nsec"))
      malformed(text, "give the time as \"tm\" or as \"sec\" and \"nsec\", not both");
    // A copy, not a reference, since the erase below destroys the original member.
    const nlohmann::json tm = j["tm"];
    if (!tm.is_object() || !tm.contains("sec") || !tm.contains("nsec"))
      malformed(text, "\"tm\" must be {\"sec\":S,\"nsec\":N}");
    j.erase("tm");
    j["sec"] = tm["sec"];
    j["nsec"] = tm["nsec"];
  }
  auto integer = [&](const char* key, long long lo, long long hi) -> long long {
    const auto& v = j.at(key);
    // A number written as 5.0 is a float to the parser and is refused here.
    if (!v.is_number_integer()) malformed(text, std::string("\"") + key + "\" must be an integer");
    // Clamping keeps a huge unsigned value from turning negative in the cast: 18446744073709551615
    // would become -1 and pass as data, but clamped it fails the range check.
    const long long value = v.is_number_unsigned()
                                ? static_cast<long long>(std::min<std::uint64_t>(
                                      v.get<std::uint64_t>(),
                                      static_cast<std::uint64_t>(std::numeric_limits<long long>::max())))
                                : v.get<long long>();
    if (value < lo || value > hi)
      malformed(text, std::string("\"") + key + "\" is out of range");
    return value;
  };
  SampleCodec::Parsed parsed{};
  parsed.sample.data = static_cast<CORBA::Long>(integer(
      "data", std::numeric_limits<CORBA::Long>::min(), std::numeric_limits<CORBA::Long>::max()));
  const bool hasSec = j.contains("sec");
  const bool hasNsec = j.contains("nsec");
  if (hasSec != hasNsec) malformed(text, "give both \"sec\" and \"nsec\" or neither");
  // Records whether the text gave a time, so that a missing time differs from an explicit zero.
  parsed.stamped = hasSec;
  if (hasSec) {
    parsed.sample.tm.sec =
        static_cast<CORBA::ULong>(integer("sec", 0, std::numeric_limits<CORBA::ULong>::max()));
    parsed.sample.tm.nsec = static_cast<CORBA::ULong>(integer("nsec", 0, 999999999));
  }
  return parsed;
}

}  // namespace

std::optional<SampleCodec::Parsed> SampleCodec::parse(const std::string& text) {
  std::string::size_type first = text.find_first_not_of(" \t\r");
  if (first == std::string::npos) return std::nullopt;
  if (text[first] == '#') return std::nullopt;
  if (text[first] == '{') return parseJson(text);
  const std::vector<std::string> fields = fieldsOf(text);
  // The csv header line carries no sample, so csv output with its header can be read back.
  if (fields.size() == 3 && fields[0] == "sec" && fields[1] == "nsec" && fields[2] == "data")
    return std::nullopt;

  Parsed parsed{};
  parsed.sample.tm.sec = 0;
  parsed.sample.tm.nsec = 0;
  // The count alone decides, whichever separator was used. With two fields the first is a decimal
  // time, with three the second is whole nanoseconds: "1.5 7" means 500000000 ns, "1,5,7" means 5
  // ns.
  switch (fields.size()) {
    case 1:
      parsed.stamped = false;
      parsed.sample.data = parseData(text, fields[0]);
      break;
    case 2:
      parsed.stamped = true;
      parsed.sample.tm = parseTime(text, fields[0]);
      parsed.sample.data = parseData(text, fields[1]);
      break;
    case 3:
      parsed.stamped = true;
      parsed.sample.tm.sec = parseSeconds(text, fields[0]);
      parsed.sample.tm.nsec = parseNanoseconds(text, fields[1]);
      parsed.sample.data = parseData(text, fields[2]);
      break;
    default:
      malformed(text, "expected DATA, \"SEC.NSEC DATA\" or \"SEC,NSEC,DATA\"");
  }
  return parsed;
}

std::string SampleCodec::format(const RTC::TimedLong& sample, Format format) {
  // Ample: two 10-digit numbers, an 11-character signed one and two separators take 33 characters.
  char line[96];
  const unsigned long sec = sample.tm.sec;
  const unsigned long nsec = sample.tm.nsec;
  const long data = sample.data;
  switch (format) {
    case Format::Text:
      // The zero padding is needed for reading back: 5 ns after second 1 prints as "1.000000005",
      // whereas "1.5" would be read as half a second.
      std::snprintf(line, sizeof line, "%lu.%09lu %ld", sec, nsec, data);
      break;
    case Format::Csv:
      std::snprintf(line, sizeof line, "%lu,%lu,%ld", sec, nsec, data);
      break;
    case Format::Json:
      // ordered_json keeps "tm" ahead of "data"; this is the nested form parseJson accepts.
      return nlohmann::ordered_json{{"tm", {{"sec", sec}, {"nsec", nsec}}}, {"data", data}}.dump();
  }
  return line;
}

std::string SampleCodec::header(Format format) {
  // The result is empty for text and JSON, which have no header line.
  return format == Format::Csv ? "sec,nsec,data" : "";
}

SampleCodec::Format SampleCodec::formatNamed(const std::string& name) {
  if (name == "text") return Format::Text;
  if (name == "csv") return Format::Csv;
  if (name == "json") return Format::Json;
  throw ToolError::usage("unknown format '" + name + "' (text, csv or json)");
}

}  // namespace flowctl
