/*
 * Checks a parameter's name when it is constructed and builds the Outcome values, each a result
 * code with a one-sentence reason, that derived types return when they turn a value down.
 */
#include "middleware/runtime/ParameterBase.h"

#include <stdexcept>

#include "middleware/base/Logger.h"
#include "middleware/runtime/ParameterText.h"

namespace RTC {

namespace {

// Types not listed here fall through to "a " plus their name, so "double" gives "a double".
std::string article(const std::string& typeName) {
  if (typeName == "double[]") return "a list of numbers";
  if (typeName == "int") return "an integer";
  if (typeName == "bool") return "true or false";
  return "a " + typeName;
}

}  // namespace

ParameterBase::ParameterBase(std::string name, std::string typeName, std::string description)
    : m_name(std::move(name)), m_typeName(std::move(typeName)),
      m_description(std::move(description)) {
  // Tests m_name because `name` has already been moved from.
  if (!ParameterText::validName(m_name))
    throw std::invalid_argument("parameter name \"" + Logger::oneLine(m_name) +
                                "\" may hold only letters, digits, '_' and '.'");
}

ParameterBase::~ParameterBase() = default;

ParameterBase::Outcome ParameterBase::malformed(const std::string& text) const {
  return {Result::Malformed,
          m_name + " takes " + article(m_typeName) + ", not '" + Logger::oneLine(text) + "'"};
}

// The limit itself counts as allowed. Both texts enter the reason unescaped, unlike in
// malformed(), so they must already be single-line.
ParameterBase::Outcome ParameterBase::belowMinimum(const std::string& value,
                                                   const std::string& minimum) const {
  return {Result::Refused, m_name + " must be at least " + minimum + ", not " + value};
}

ParameterBase::Outcome ParameterBase::aboveMaximum(const std::string& value,
                                                   const std::string& maximum) const {
  return {Result::Refused, m_name + " must be at most " + maximum + ", not " + value};
}

ParameterBase::Outcome ParameterBase::notAllowed(const std::string& value) const {
  std::string list;
  // The separator is empty only before the first value: "slow" and "fast" become "slow, fast".
  for (const std::string& v : allowedValues()) list += (list.empty() ? "" : ", ") + v;
  return {Result::Refused,
          m_name + " must be one of " + list + ", not '" + Logger::oneLine(value) + "'"};
}

// Both texts go through oneLine(), since a line break in either would split the reason.
ParameterBase::Outcome ParameterBase::refusedBy(const std::string& value,
                                                const std::string& why) const {
  return {Result::Refused, m_name + " refused " + Logger::oneLine(value) + ": " +
                               Logger::oneLine(why)};
}

}  // namespace RTC
