/*
 * Keeps strings in a tree whose nodes are reached by cutting a dotted key at its dots and
 * descending one child per part. Setting goes through getNode(), which creates missing nodes;
 * getProperty() goes through findNode(), which leaves the tree alone. Listing runs depth first,
 * parents before children, and passes over empty values, so a node that was created but never set
 * doesn't show up in toString(). load() merges into the existing tree, a later value replacing an
 * earlier one.
 */
#include "middleware/base/Properties.h"

#include <sstream>

namespace RTC {

Properties::Properties(const char** table, long limit) {
  if (table == nullptr) return;
  for (long pair = 0; pair < limit; ++pair) {
    const char* key = table[2 * pair];
    // Tested before the value is read, so the end marker needs no value after it.
    if (key == nullptr || key[0] == '\0') break;
    const char* value = table[2 * pair + 1];
    setProperty(key, value != nullptr ? value : "");
  }
}

Properties::Properties(const Properties& other) : m_name(other.m_name), m_value(other.m_value) {
  m_children.reserve(other.m_children.size());
  for (const auto& c : other.m_children) m_children.push_back(std::make_unique<Properties>(*c));
}

Properties& Properties::operator=(const Properties& other) {
  if (this != &other) {
    // Copying first keeps `other` intact even when it is a node below this one, which the move
    // would destroy.
    Properties copy(other);
    *this = std::move(copy);
  }
  return *this;
}

const std::string& Properties::empty() {
  // Static, because getProperty() may return a reference to it as the default fallback.
  static const std::string value;
  return value;
}

std::vector<std::string> Properties::split(const std::string& key) {
  std::vector<std::string> parts;
  std::string::size_type start = 0;
  while (true) {
    const auto dot = key.find('.', start);
    // Without a further dot the count is still huge and substr() stops at the end. "a..b" gives
    // "a", "", "b", and an empty key gives one empty part, not none.
    parts.push_back(key.substr(start, dot - start));
    if (dot == std::string::npos) break;
    start = dot + 1;
  }
  return parts;
}

Properties* Properties::child(const std::string& name) {
  for (auto& c : m_children)
    if (c->m_name == name) return c.get();
  return nullptr;
}

const Properties* Properties::child(const std::string& name) const {
  for (const auto& c : m_children)
    if (c->m_name == name) return c.get();
  return nullptr;
}

Properties& Properties::getNode(const std::string& key) {
  Properties* node = this;
  for (const auto& part : split(key)) {
    Properties* next = node->child(part);
    if (next == nullptr) {
      // Nodes are held by pointer, so references handed out earlier stay valid when this vector
      // grows.
      node->m_children.push_back(std::make_unique<Properties>(part));
      next = node->m_children.back().get();
    }
    node = next;
  }
  return *node;
}

const Properties* Properties::findNode(const std::string& key) const {
  const Properties* node = this;
  for (const auto& part : split(key)) {
    node = node->child(part);
    if (node == nullptr) return nullptr;
  }
  return node;
}

std::string& Properties::operator[](const std::string& key) { return getNode(key).m_value; }

const std::string& Properties::getProperty(const std::string& key,
                                           const std::string& fallback) const {
  const Properties* node = findNode(key);
  // A node that exists with an empty value returns that, not the fallback. The result may refer to
  // `fallback` itself, which must then outlive its use.
  return node != nullptr ? node->m_value : fallback;
}

void Properties::setProperty(const std::string& key, const std::string& value) {
  getNode(key).m_value = value;
}

// `prefix` is this node's own full key. A node may have an empty name
// (".x", "a..b"), so only the top level goes without a dot.
void Properties::collect(const std::string& prefix, std::vector<std::string>& out) const {
  for (const auto& c : m_children) {
    const std::string key = prefix + "." + c->m_name;
    if (!c->m_value.empty()) out.push_back(key);
    c->collect(key, out);
  }
}

std::vector<std::string> Properties::propertyNames() const {
  std::vector<std::string> names;
  for (const auto& c : m_children) {
    if (!c->m_value.empty()) names.push_back(c->m_name);
    c->collect(c->m_name, names);
  }
  return names;
}

namespace {
std::string trim(const std::string& s) {
  const auto first = s.find_first_not_of(" \t\r\f\v");
  if (first == std::string::npos) return "";
  const auto last = s.find_last_not_of(" \t\r\f\v");
  return s.substr(first, last - first + 1);
}
}  // namespace

std::size_t Properties::load(std::istream& in) {
  std::size_t count = 0;
  std::string logical;
  auto take = [this, &count, &logical] {
    // The first separator of either kind counts: "a: b=c" sets "a" to "b=c". A line without one
    // sets its whole text as a key with an empty value.
    const auto sep = logical.find_first_of("=:");
    const std::string key = trim(logical.substr(0, sep));
    const std::string value = sep == std::string::npos ? "" : trim(logical.substr(sep + 1));
    logical.clear();
    if (key.empty()) return;
    setProperty(key, value);
    ++count;
  };
  std::string line;
  bool continued = false;
  while (std::getline(in, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    const std::string trimmed = trim(line);
    // Within a continued line, '#' and '!' are ordinary text, and a blank line ends the
    // continuation.
    if (!continued && (trimmed.empty() || trimmed[0] == '#' || trimmed[0] == '!')) continue;
    // A line ending in an odd number of backslashes continues on the next.
    std::size_t slashes = 0;
    while (slashes < trimmed.size() && trimmed[trimmed.size() - 1 - slashes] == '\\') ++slashes;
    continued = slashes % 2 == 1;
    // Blanks before the backslash stay, those leading the next line go: "a=b \" followed by "  c"
    // gives "b c".
    logical += continued ? trimmed.substr(0, trimmed.size() - 1) : trimmed;
    if (!continued) take();
  }
  // Input that ends right after a continuation backslash still has its last property set.
  if (continued || !logical.empty()) take();
  return count;
}

std::string Properties::toString() const {
  std::ostringstream out;
  for (const auto& key : propertyNames()) out << key << ": " << getProperty(key) << '\n';
  return out.str();
}

}  // namespace RTC
