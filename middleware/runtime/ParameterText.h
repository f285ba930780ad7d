#ifndef TAVRIN_MIDDLEWARE_RUNTIME_PARAMETERTEXT_H
#define TAVRIN_MIDDLEWARE_RUNTIME_PARAMETERTEXT_H

#include "middleware/base/InternalHeader.h"

#include <cstdint>
#include <string>
#include <vector>

namespace RTC {

// The text form of parameter values, as --param, a --params-file, the
// ParameterService and `flowctl param` carry them: "true"/"false", a
// decimal integer, a number in C notation, a string as it is, and a list
// of numbers as "[1, 2.5]" (the brackets may be left out). Each parse is
// of the whole text, spaces around it allowed, and fails on anything else.
class ParameterText {
 public:
  static bool parse(const std::string& text, bool& out);
  static bool parse(const std::string& text, std::int64_t& out);
  // Finite numbers only.
  static bool parse(const std::string& text, double& out);
  static bool parse(const std::string& text, std::vector<double>& out);

  static std::string format(bool value);
  static std::string format(std::int64_t value);
  // The shortest text that reads back as the same number.
  static std::string format(double value);
  static std::string format(const std::vector<double>& value);
  static std::string format(const std::string& value) { return value; }

  // Letters, digits, '_' and '.'; not empty, no '.' first, last or twice
  // in a row.
  static bool validName(const std::string& name);
  // The name of `names` nearest to `name` (a typo or two away), "" when
  // none is near.
  static std::string closest(const std::string& name, const std::vector<std::string>& names);
};

}  // namespace RTC

#endif
