#include "middleware/runtime/ParamsFile.h"

#include <functional>
#include <stdexcept>

#include <yaml-cpp/yaml.h>

#include "middleware/base/Logger.h"
#include "middleware/runtime/ParameterBase.h"
#include "middleware/runtime/ParameterSet.h"

namespace RTC {

struct ParamsFile::Tree {
  YAML::Node root;
};

namespace {

int lineOf(const YAML::Node& node) { return node.Mark().line + 1; }

// The text a parameter reads from a value of the file: a scalar as it is,
// a list of scalars as "[a, b]"; false for a map or a list of lists.
bool valueText(const YAML::Node& node, std::string& out) {
  if (node.IsScalar()) {
    out = node.Scalar();
    return true;
  }
  if (node.IsSequence()) {
    out = "[";
    for (std::size_t i = 0; i < node.size(); ++i) {
      if (!node[i].IsScalar()) return false;
      out += (i == 0 ? "" : ", ") + node[i].Scalar();
    }
    out += "]";
    return true;
  }
  return false;
}

}  // namespace

ParamsFile::ParamsFile(const std::string& path) : m_path(path), m_tree(new Tree) {
  try {
    m_tree->root = YAML::LoadFile(path);
  } catch (const YAML::BadFile&) {
    throw std::runtime_error(path + ": cannot be read");
  } catch (const YAML::Exception& e) {
    throw std::runtime_error(path + ": line " + std::to_string(e.mark.line + 1) + ": " + e.msg);
  }
  if (m_tree->root.IsNull()) return;  // an empty file sets nothing
  if (!m_tree->root.IsMap())
    throw std::runtime_error(path + ": line " + std::to_string(lineOf(m_tree->root)) +
                             ": a map of parameter names to values expected");
}

ParamsFile::~ParamsFile() = default;

std::vector<std::pair<std::string, int>> ParamsFile::topKeys() const {
  std::vector<std::pair<std::string, int>> out;
  if (!m_tree->root.IsMap()) return out;
  for (const auto& entry : m_tree->root) out.emplace_back(entry.first.as<std::string>(), lineOf(entry.first));
  return out;
}

std::string ParamsFile::applyTo(ParameterSet& parameters, const std::string& owner,
                                const std::string& instanceKey) const {
  // Read through a const tree: assigning one YAML::Node to another would
  // overwrite the node it refers to (the file's root with this instance's
  // map, hiding the other instances' keys from topKeys()), and a
  // non-const operator[] would add a missing key.
  const YAML::Node& root = m_tree->root;
  if (!root.IsMap()) return {};
  const YAML::Node map = instanceKey.empty() ? root : root[instanceKey];
  if (!instanceKey.empty()) {
    if (!map) return {};
    if (!map.IsMap())
      return m_path + ": line " + std::to_string(lineOf(map)) + ": " + instanceKey +
             ": a map of parameter names to values expected";
  }
  const std::string at = m_path + ": line ";
  // Depth first, in the file's order; the first refusal ends the walk.
  std::function<std::string(const YAML::Node&, const std::string&)> walk =
      [&](const YAML::Node& node, const std::string& prefix) -> std::string {
    for (const auto& entry : node) {
      const std::string key = entry.first.as<std::string>();
      const std::string name = prefix.empty() ? key : prefix + "." + key;
      const std::string where = at + std::to_string(lineOf(entry.first)) + ": ";
      if (const ParameterSet::SectionHandler* handler = parameters.section(name)) {
        YAML::Emitter text;
        text << entry.second;
        std::string why;
        try {
          why = (*handler)(text.c_str());
        } catch (const std::exception& e) {
          why = e.what();
        }
        if (!why.empty()) return where + name + ": " + Logger::oneLine(why);
        continue;
      }
      if (ParameterBase* p = parameters.find(name)) {
        std::string text;
        if (entry.second.IsNull() || !valueText(entry.second, text))
          return where + p->name() + " takes " +
                 (p->typeName() == "double[]" ? std::string("a list of numbers")
                                              : "a single " + p->typeName()) +
                 ", not " + (entry.second.IsNull() ? "an empty value" : "a map");
        const ParameterBase::Outcome outcome = p->assignText(text);
        if (!outcome.taken()) return where + outcome.reason;
        continue;
      }
      if (entry.second.IsMap()) {
        const std::string inner = walk(entry.second, name);
        if (!inner.empty()) return inner;
        continue;
      }
      return where + parameters.unknownReason(owner, name);
    }
    return {};
  };
  return walk(map, "");
}

}  // namespace RTC
