/*
 * Escapes text for DOT one character at a time; a record label goes through record() and then
 * recordLabel(), which adds the quotes but leaves the backslashes alone, as escaping them again
 * would undo record()'s work.
 */
#include "tools/flowctl/system/DotText.h"

#include <cctype>
#include <cstring>

namespace flowctl {

std::string DotText::quoted(const std::string& text) {
  std::string out = "\"";
  for (char c : text) {
    if (c == '\n') {
      out += "\\n";
      continue;
    }
    if (c == '"' || c == '\\') out += '\\';
    out += c;
  }
  return out + "\"";
}

std::string DotText::field(const std::string& port) {
  std::string out = "p_";
  // "in-1" becomes "p_in_1". The cast keeps negative char values away from isalnum().
  for (char c : port) out += std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
  return out;
}

std::string DotText::record(const std::string& text) {
  std::string out;
  for (char c : text) {
    if (std::strchr("{}|<>\"\\ ", c) != nullptr) out += '\\';
    out += c;
  }
  return out;
}

std::string DotText::recordLabel(const std::string& escaped) {
  std::string out = "\"";
  for (char c : escaped) out += c == '\n' ? std::string("\\n") : std::string(1, c);
  return out + "\"";
}

}  // namespace flowctl
