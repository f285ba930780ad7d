/*
 * Keeps the sample types with their codecs in a list, and a map from their names to list
 * positions, which stay valid as the list grows because entries are not removed.
 */
#include "tools/python/SampleTypes.h"

#include <stdexcept>

namespace tavrin::python {

SampleTypes& SampleTypes::instance() {
  // Kept past the interpreter's end: its codecs hold Python classes.
  static SampleTypes* types = new SampleTypes();
  return *types;
}

void SampleTypes::add(std::shared_ptr<const SampleType> type) {
  auto codec = std::make_shared<const ValueCodec>(type->typeCode());
  CORBA::TypeCode_ptr code = type->typeCode();
  const std::vector<std::string> keys = {code->name(), codec->name(), code->id()};
  // All keys are checked before anything is stored, so a clash leaves the registry as it was. The
  // same type added again passes, since the codec names agree, and is dropped below.
  for (const auto& key : keys) {
    auto it = m_byName.find(key);
    if (it != m_byName.end() && m_entries[it->second].codec->name() != codec->name())
      throw std::invalid_argument("sample type " + codec->name() + " takes the name '" + key +
                                  "' of " + m_entries[it->second].codec->name());
  }
  if (m_byName.count(codec->name()) != 0) return;  // the same type once more
  m_entries.push_back({std::move(type), std::move(codec)});
  for (const auto& key : keys) m_byName.emplace(key, m_entries.size() - 1);
}

// The reference points into m_entries, so a later add(), which may move the entries, can
// invalidate it.
const SampleTypes::Entry& SampleTypes::find(const std::string& name) const {
  auto it = m_byName.find(name);
  if (it != m_byName.end()) return m_entries[it->second];
  std::string known;
  for (const auto& entry : m_entries) known += (known.empty() ? "" : ", ") + entry.codec->name();
  throw std::invalid_argument("unknown sample type '" + name + "' (known: " + known +
                              "; a type of your own IDL comes with its tavrin_add_python_types "
                              "module, imported first)");
}

std::vector<std::string> SampleTypes::names() const {
  std::vector<std::string> out;
  for (const auto& entry : m_entries) out.push_back(entry.codec->name());
  return out;
}

}  // namespace tavrin::python
