/*
 * Writes a JSON tree as indented lines, all appended to one string. render() starts at the top,
 * members() walks an object and member() writes one entry, calling members() again for nested
 * objects with two more spaces of indent. scalar() writes the leaves.
 */
#include "tools/flowctl/values/TextTree.h"

#include <cstdio>

namespace flowctl {

namespace {

using Json = nlohmann::ordered_json;

// Null gives nothing, so its line ends after the colon and space.
std::string scalar(const Json& value) {
  if (value.is_null()) return "";
  if (!value.is_string()) return value.dump();
  std::string out;
  for (char c : value.get_ref<const std::string&>()) {
    // Keeps UTF-8 bytes above 0x7f, so they are copied and not escaped.
    const auto u = static_cast<unsigned char>(c);
    if (c == '\n') {
      out += "\\n";
    } else if (c == '\t') {
      out += "\\t";
    } else if (u < 0x20 || u == 0x7f) {
      char hex[8];
      std::snprintf(hex, sizeof hex, "\\x%02x", u);
      out += hex;
    } else {
      out += c;
    }
  }
  return out;
}

bool isScalar(const Json& value) { return !value.is_object() && !value.is_array(); }

void member(std::string& out, const std::string& firstPrefix, const std::string& indent,
            const std::string& key, const Json& value);

// The members of `object`, the first one after `firstPrefix` and the rest
// after `indent`.
void members(std::string& out, const std::string& firstPrefix, const std::string& indent,
             const Json& object) {
  bool first = true;
  for (auto it = object.begin(); it != object.end(); ++it) {
    // The two prefixes differ only for an object in a list, whose first key stands after the dash.
    member(out, first ? firstPrefix : indent, indent, it.key(), it.value());
    first = false;
  }
}

void member(std::string& out, const std::string& prefix, const std::string& indent,
            const std::string& key, const Json& value) {
  const std::string inner = indent + "  ";
  if (value.is_object()) {
    if (value.empty()) {
      out += prefix + key + ": {}\n";
      return;
    }
    out += prefix + key + ":\n";
    members(out, inner, inner, value);
    return;
  }
  if (value.is_array()) {
    if (value.empty()) {
      out += prefix + key + ": []\n";
      return;
    }
    bool flat = true;
    // One nested value, even an empty {} or [], puts the whole list on separate lines.
    for (const auto& v : value) flat = flat && isScalar(v);
    if (flat) {
      std::string line;
      for (const auto& v : value) line += (line.empty() ? "" : ", ") + scalar(v);
      out += prefix + key + ": " + line + "\n";
      return;
    }
    out += prefix + key + ":\n";
    for (const auto& v : value) {
      if (v.is_object() && !v.empty()) {
        // Gives "- id: 1", with the object's other keys two spaces deeper than the dash, in line
        // with "id".
        members(out, inner + "- ", inner + "  ", v);
      } else {
        // Empty objects and lists within the list stay on one line as compact JSON.
        out += inner + "- " + (isScalar(v) ? scalar(v) : v.dump()) + "\n";
      }
    }
    return;
  }
  out += prefix + key + ": " + scalar(value) + "\n";
}

}  // namespace

std::string TextTree::render(const Json& tree) {
  std::string out;
  if (tree.is_object()) {
    members(out, "", "", tree);
  } else {
    // A list at the top also comes here and prints as compact JSON.
    out = scalar(tree) + "\n";
  }
  return out;
}

}  // namespace flowctl
