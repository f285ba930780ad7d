/*
 * Turns parameter values into text and back, and checks and matches parameter names. The number
 * parsers trim the text, let std::from_chars read it without regard to locale, and succeed when it
 * stopped exactly at the end; the list parser feeds each element through the double parser.
 * Callers must check the result before using out, since a failed number parse may already have
 * written to it.
 */
#include "middleware/runtime/ParameterText.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cmath>

namespace RTC {

namespace {

std::string trimmed(const std::string& text) {
  std::size_t begin = 0;
  std::size_t end = text.size();
  while (begin < end && std::isspace(static_cast<unsigned char>(text[begin]))) ++begin;
  while (end > begin && std::isspace(static_cast<unsigned char>(text[end - 1]))) --end;
  return text.substr(begin, end - begin);
}

std::string lower(std::string text) {
  for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

// Levenshtein distance in a single row: after round i, row[j] is the cost of turning the first i
// characters of a into the first j of b. diagonal saves the previous round's row[j - 1] before it
// is overwritten. "gainn" against "gain" gives 1.
std::size_t editDistance(const std::string& a, const std::string& b) {
  std::vector<std::size_t> row(b.size() + 1);
  for (std::size_t j = 0; j <= b.size(); ++j) row[j] = j;
  for (std::size_t i = 1; i <= a.size(); ++i) {
    std::size_t diagonal = row[0];
    row[0] = i;
    for (std::size_t j = 1; j <= b.size(); ++j) {
      const std::size_t up = row[j];
      row[j] = std::min({row[j] + 1, row[j - 1] + 1, diagonal + (a[i - 1] == b[j - 1] ? 0 : 1)});
      diagonal = up;
    }
  }
  return row[b.size()];
}

}  // namespace

bool ParameterText::parse(const std::string& text, bool& out) {
  const std::string word = lower(trimmed(text));
  if (word == "true") {
    out = true;
    return true;
  }
  if (word == "false") {
    out = false;
    return true;
  }
  return false;
}

bool ParameterText::parse(const std::string& text, std::int64_t& out) {
  std::string digits = trimmed(text);
  // std::from_chars accepts a leading '-' but no '+'.
  if (!digits.empty() && digits[0] == '+') digits.erase(0, 1);
  if (digits.empty()) return false;
  const char* end = digits.data() + digits.size();
  const auto [at, error] = std::from_chars(digits.data(), end, out);
  return error == std::errc() && at == end;
}

bool ParameterText::parse(const std::string& text, double& out) {
  std::string number = trimmed(text);
  if (!number.empty() && number[0] == '+') number.erase(0, 1);
  if (number.empty()) return false;
  const char* end = number.data() + number.size();
  const auto [at, error] = std::from_chars(number.data(), end, out);
  // std::from_chars also reads "inf" and "nan", hence the finite check.
  return error == std::errc() && at == end && std::isfinite(out);
}

bool ParameterText::parse(const std::string& text, std::vector<double>& out) {
  std::string body = trimmed(text);
  if (!body.empty() && body.front() == '[') {
    if (body.back() != ']') return false;
    body = trimmed(body.substr(1, body.size() - 2));
  }
  std::vector<double> values;
  if (!body.empty()) {
    std::size_t start = 0;
    while (true) {
      const std::size_t comma = body.find(',', start);
      double value = 0;
      // With no comma left, comma - start is still huge and substr stops at the end of the body.
      // An empty element fails, so "1,,2" and "1," are refused, while "" and "[]" give an empty
      // list.
      if (!parse(body.substr(start, comma - start), value)) return false;
      values.push_back(value);
      if (comma == std::string::npos) break;
      start = comma + 1;
    }
  }
  out = std::move(values);
  return true;
}

std::string ParameterText::format(bool value) { return value ? "true" : "false"; }

std::string ParameterText::format(std::int64_t value) { return std::to_string(value); }

std::string ParameterText::format(double value) {
  char buffer[64];
  const auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
  return std::string(buffer, result.ptr);
}

std::string ParameterText::format(const std::vector<double>& value) {
  std::string out = "[";
  for (std::size_t i = 0; i < value.size(); ++i) out += (i == 0 ? "" : ", ") + format(value[i]);
  return out + "]";
}

bool ParameterText::validName(const std::string& name) {
  if (name.empty() || name.front() == '.' || name.back() == '.') return false;
  for (std::size_t i = 0; i < name.size(); ++i) {
    const unsigned char c = static_cast<unsigned char>(name[i]);
    // i is at least 1 here, as a leading '.' has returned already.
    if (c == '.' && name[i - 1] == '.') return false;
    if (!std::isalnum(c) && c != '_' && c != '.') return false;
  }
  return true;
}

std::string ParameterText::closest(const std::string& name, const std::vector<std::string>& names) {
  std::string best;
  // One above the largest distance accepted: 5 letters give max(2, 1) + 1 = 3, so up to 2 edits;
  // 12 letters give 5, so up to 4. The strict comparison below keeps the earliest candidate on a
  // tie.
  std::size_t bestDistance = std::max<std::size_t>(2, name.size() / 3) + 1;
  for (const std::string& candidate : names) {
    const std::size_t d = editDistance(lower(name), lower(candidate));
    if (d < bestDistance) {
      bestDistance = d;
      best = candidate;
    }
  }
  return best;
}

}  // namespace RTC
