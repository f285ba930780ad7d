#ifndef TAVRIN_MIDDLEWARE_RUNTIME_PARAMETERBASE_H
#define TAVRIN_MIDDLEWARE_RUNTIME_PARAMETERBASE_H

#include "middleware/base/InternalHeader.h"

#include <string>
#include <vector>

namespace RTC {

// One declared setting of a component, as the runtime sees it whatever its
// type: its name and description, its value, default and bounds as text,
// and setting it from text. The kit's typed parameter derives from it.
//
// Threads: every member may be called from any thread; assignText() calls
// of one parameter run one at a time.
class ParameterBase {
 public:
  enum class Result {
    Taken,      // the value is the parameter's now
    Malformed,  // the text is not of the parameter's type
    Refused,    // out of bounds, not allowed, or refused by the component
  };
  // What became of a value; `reason` names parameter, value and what was
  // wrong ("gain takes a double, not 'abc'"), empty when it was taken.
  struct Outcome {
    Result result = Result::Taken;
    std::string reason;
    bool taken() const { return result == Result::Taken; }
  };

  // Throws std::invalid_argument for a name that is not letters, digits,
  // '_' and '.'.
  ParameterBase(std::string name, std::string typeName, std::string description);
  virtual ~ParameterBase();

  ParameterBase(const ParameterBase&) = delete;
  ParameterBase& operator=(const ParameterBase&) = delete;

  const std::string& name() const { return m_name; }
  // "bool", "int", "double", "string" or "double[]".
  const std::string& typeName() const { return m_typeName; }
  const std::string& description() const { return m_description; }

  virtual std::string valueText() const = 0;
  virtual std::string defaultText() const = 0;
  // "" where the parameter has no such bound.
  virtual std::string minimumText() const { return {}; }
  virtual std::string maximumText() const { return {}; }
  // The only values a string parameter takes; empty: any.
  virtual std::vector<std::string> allowedValues() const { return {}; }

  // Reads `text` as a value of the parameter's type, checks it against the
  // bounds and the component's change handlers, and takes it when all
  // agree; the old value stays otherwise.
  virtual Outcome assignText(const std::string& text) = 0;

 protected:
  // The reasons, worded alike for every type.
  Outcome malformed(const std::string& text) const;
  Outcome belowMinimum(const std::string& value, const std::string& minimum) const;
  Outcome aboveMaximum(const std::string& value, const std::string& maximum) const;
  Outcome notAllowed(const std::string& value) const;
  Outcome refusedBy(const std::string& value, const std::string& why) const;

 private:
  std::string m_name;
  std::string m_typeName;
  std::string m_description;
};

}  // namespace RTC

#endif
