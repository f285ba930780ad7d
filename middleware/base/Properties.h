#ifndef TAVRIN_MIDDLEWARE_PROPERTIES_H
#define TAVRIN_MIDDLEWARE_PROPERTIES_H

#include "middleware/base/InternalHeader.h"

#include <istream>
#include <memory>
#include <string>
#include <vector>

namespace RTC {

// A tree of string properties addressed by dotted keys: "port.dataport.in"
// is the node "in" below "dataport" below "port". Every node has a value
// (empty until set) and ordered children. Copies are deep.
//
// Not synchronised: a tree is built by one thread and then read, or guarded
// by its owner.
class Properties {
 public:
  Properties() = default;
  explicit Properties(const std::string& name) : m_name(name) {}

  // Reads alternating keys and values from `table` until an empty key, or
  // until `limit` pairs have been read, whichever comes first. A null key
  // ends the table too.
  Properties(const char** table, long limit);

  Properties(const Properties& other);
  Properties& operator=(const Properties& other);
  Properties(Properties&&) noexcept = default;
  Properties& operator=(Properties&&) noexcept = default;
  ~Properties() = default;

  const std::string& name() const { return m_name; }
  const std::string& value() const { return m_value; }

  // The value at `key`, created (empty) with its parent nodes when missing.
  std::string& operator[](const std::string& key);

  // The value at `key`, or `fallback` when there is no such node.
  const std::string& getProperty(const std::string& key,
                                 const std::string& fallback = empty()) const;
  void setProperty(const std::string& key, const std::string& value);
  bool hasKey(const std::string& key) const { return findNode(key) != nullptr; }

  // The node at `key`; the mutable form creates it when missing.
  Properties& getNode(const std::string& key);
  const Properties* findNode(const std::string& key) const;

  const std::vector<std::unique_ptr<Properties>>& children() const { return m_children; }

  // Full keys of every node below this one that has a non-empty value, in
  // tree order.
  std::vector<std::string> propertyNames() const;
  // Number of keys propertyNames() lists.
  std::size_t size() const { return propertyNames().size(); }

  // Reads "key=value" and "key: value" lines; '#' and '!' start comment
  // lines, a trailing backslash continues a line, blanks around keys and
  // values are dropped. Lines without a key are ignored. Returns the number
  // of properties set.
  std::size_t load(std::istream& in);

  // "key: value" lines for every key, in tree order.
  std::string toString() const;

 private:
  static const std::string& empty();
  static std::vector<std::string> split(const std::string& key);
  Properties* child(const std::string& name);
  const Properties* child(const std::string& name) const;
  void collect(const std::string& prefix, std::vector<std::string>& out) const;

  std::string m_name;
  std::string m_value;
  std::vector<std::unique_ptr<Properties>> m_children;
};

}  // namespace RTC

#endif
