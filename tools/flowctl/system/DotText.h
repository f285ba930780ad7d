#pragma once

#include <string>

namespace flowctl {

// Text as Graphviz's DOT language takes it, for the graphs that `graph`
// writes and the live view draws.
struct DotText {
  // A DOT string: quotes and backslashes escaped, a line break as "\n".
  static std::string quoted(const std::string& text);
  // A record field name: letters and digits, the rest as '_'.
  static std::string field(const std::string& port);
  // Text inside a record label, its special characters escaped.
  static std::string record(const std::string& text);
  // A record label already escaped by record(), as a DOT string.
  static std::string recordLabel(const std::string& escaped);
};

}  // namespace flowctl
