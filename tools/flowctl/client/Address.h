#ifndef TAVRIN_TOOLS_FLOWCTL_ADDRESS_H
#define TAVRIN_TOOLS_FLOWCTL_ADDRESS_H

#include <string>

namespace flowctl {

// What a user writes to name a component or one of its ports:
//   "Tavrin0.rtc", "ctx/Tavrin0.rtc"            a path in the naming service
//   "IOR:0123...", "corbaloc::host:port/key"    a reference, no naming needed
// each optionally followed by ":PORT" ("Tavrin0.rtc:in", "IOR:0123...:out").
// Naming paths therefore cannot contain ':'; in a corbaloc/corbaname string
// the port is the ':' part after the object key.
class Address {
 public:
  // Throws ToolError (usage) for an empty object or port part and for a
  // naming path that is not a well-formed name.
  static Address parse(const std::string& text);

  const std::string& object() const { return m_object; }
  const std::string& port() const { return m_port; }
  bool hasPort() const { return !m_port.empty(); }

  // True for "IOR:", "corbaloc:" and "corbaname:" strings.
  bool isReference() const { return m_isReference; }

  // The address as written, with a long IOR cut short: fit for messages.
  std::string label() const;

  // A label for the object part alone.
  std::string objectLabel() const;

  // True when `text` starts with one of the reference prefixes.
  static bool looksLikeReference(const std::string& text);

  // Cuts a long IOR string down for a message ("IOR:010000001900...").
  static std::string shorten(const std::string& text);

 private:
  std::string m_object;
  std::string m_port;
  bool m_isReference = false;
};

}  // namespace flowctl

#endif
