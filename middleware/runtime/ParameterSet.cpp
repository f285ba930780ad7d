/*
 * Registers a component's parameters and params-file sections under one shared set of names, then
 * answers lookups and builds the CORBA descriptions. One mutex guards the two containers, not the
 * parameters' values. It isn't recursive, so a method that holds it must not call another that
 * locks; closest() and list() work instead on the copy that all() returns, and read the parameters
 * after the lock is released.
 */
#include "middleware/runtime/ParameterSet.h"

#include <stdexcept>

#include "middleware/runtime/ParameterBase.h"
#include "middleware/runtime/ParameterText.h"

namespace RTC {

// Stores the address, so the parameter must stay where it is for as long as the set is used. A
// name clash throws before anything is stored.
void ParameterSet::add(ParameterBase& parameter) {
  std::lock_guard<std::mutex> lock(m_mutex);
  for (const ParameterBase* p : m_parameters)
    if (p->name() == parameter.name())
      throw std::invalid_argument("the component has a parameter named \"" + parameter.name() +
                                  "\" already");
  if (m_sections.count(parameter.name()) != 0)
    throw std::invalid_argument("\"" + parameter.name() + "\" names a params-file section already");
  m_parameters.push_back(&parameter);
}

void ParameterSet::addSection(const std::string& key, SectionHandler handler) {
  if (!ParameterText::validName(key))
    throw std::invalid_argument("a params-file section key may hold only letters, digits, '_' and '.'");
  // An empty std::function would throw std::bad_function_call once ParamsFile::applyTo called it,
  // so it is refused at registration.
  if (!handler) throw std::invalid_argument("a params-file section needs a handler");
  std::lock_guard<std::mutex> lock(m_mutex);
  for (const ParameterBase* p : m_parameters)
    if (p->name() == key)
      throw std::invalid_argument("\"" + key + "\" names a parameter already");
  if (!m_sections.emplace(key, std::move(handler)).second)
    throw std::invalid_argument("the params-file section \"" + key + "\" is claimed already");
}

ParameterBase* ParameterSet::find(const std::string& name) const {
  std::lock_guard<std::mutex> lock(m_mutex);
  for (ParameterBase* p : m_parameters)
    if (p->name() == name) return p;
  return nullptr;
}

// The pointer stays good after the unlock: std::map doesn't move its nodes on insertion, and
// nothing here erases one. ParamsFile::applyTo runs the handler without this lock, so the handler
// may call back into the set.
const ParameterSet::SectionHandler* ParameterSet::section(const std::string& key) const {
  std::lock_guard<std::mutex> lock(m_mutex);
  const auto it = m_sections.find(key);
  return it == m_sections.end() ? nullptr : &it->second;
}

std::vector<ParameterBase*> ParameterSet::all() const {
  std::lock_guard<std::mutex> lock(m_mutex);
  return m_parameters;
}

bool ParameterSet::empty() const {
  std::lock_guard<std::mutex> lock(m_mutex);
  return m_parameters.empty();
}

std::string ParameterSet::closest(const std::string& name) const {
  std::vector<std::string> names;
  for (const ParameterBase* p : all()) names.push_back(p->name());
  return ParameterText::closest(name, names);
}

std::string ParameterSet::unknownReason(const std::string& owner, const std::string& name) const {
  const std::string near = closest(name);
  return owner + " has no parameter " + name +
         (near.empty() ? std::string() : " (did you mean " + near + "?)");
}

TavrinConf::ParameterInfo ParameterSet::infoOf(const ParameterBase& p) {
  TavrinConf::ParameterInfo info;
  info.name = p.name().c_str();
  info.type = p.typeName().c_str();
  info.value = p.valueText().c_str();
  info.default_value = p.defaultText().c_str();
  info.minimum = p.minimumText().c_str();
  info.maximum = p.maximumText().c_str();
  const std::vector<std::string> allowed = p.allowedValues();
  info.allowed.length(static_cast<CORBA::ULong>(allowed.size()));
  for (CORBA::ULong k = 0; k < allowed.size(); ++k) info.allowed[k] = allowed[k].c_str();
  info.description = p.description().c_str();
  return info;
}

TavrinConf::ParameterInfoList ParameterSet::list() const {
  const std::vector<ParameterBase*> parameters = all();
  TavrinConf::ParameterInfoList out;
  out.length(static_cast<CORBA::ULong>(parameters.size()));
  for (CORBA::ULong i = 0; i < out.length(); ++i) out[i] = infoOf(*parameters[i]);
  return out;
}

void ParameterSet::appendProfile(SDOPackage::NVList& properties) const {
  if (empty()) return;
  // Growing by one keeps the existing entries; with 3 present, the new one goes to index 3.
  const CORBA::ULong n = properties.length();
  properties.length(n + 1);
  properties[n].name = "parameters";
  properties[n].value <<= list();
}

}  // namespace RTC
