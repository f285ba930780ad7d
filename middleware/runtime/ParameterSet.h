#ifndef TAVRIN_MIDDLEWARE_RUNTIME_PARAMETERSET_H
#define TAVRIN_MIDDLEWARE_RUNTIME_PARAMETERSET_H

#include "middleware/base/InternalHeader.h"

#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include <Parameters.hh>
#include <SDOPackage.hh>

namespace RTC {

class ParameterBase;

// The parameters a component declared, in their order, and the sections of
// a --params-file it reads itself (a top-level key whose value, a map or a
// list, is the component's to take). The parameters belong to whoever
// declared them and live as long as the component.
//
// Threads: add() and addSection() run while the component is constructed;
// the rest from any thread.
class ParameterSet {
 public:
  // Gets the YAML text of the section's value; returns "" to accept it or
  // the reason it does not.
  using SectionHandler = std::function<std::string(const std::string& yamlText)>;

  // Throws std::invalid_argument when the name is taken.
  void add(ParameterBase& parameter);
  void addSection(const std::string& key, SectionHandler handler);

  ParameterBase* find(const std::string& name) const;
  // Null when no section of that key was claimed.
  const SectionHandler* section(const std::string& key) const;
  std::vector<ParameterBase*> all() const;
  bool empty() const;

  // "Doubler0 has no parameter gainn (did you mean gain?)".
  std::string unknownReason(const std::string& owner, const std::string& name) const;
  // The nearest declared name, "" when none is near.
  std::string closest(const std::string& name) const;

  // What the ParameterService hands out: one parameter, every parameter.
  static TavrinConf::ParameterInfo infoOf(const ParameterBase& parameter);
  TavrinConf::ParameterInfoList list() const;

  // The profile entry "parameters": list(), when there is a parameter.
  void appendProfile(SDOPackage::NVList& properties) const;

 private:
  mutable std::mutex m_mutex;
  std::vector<ParameterBase*> m_parameters;
  std::map<std::string, SectionHandler> m_sections;
};

}  // namespace RTC

#endif
