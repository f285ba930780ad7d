/*
 * Splits what the user typed into an object part and an optional port, and checks both without
 * contacting a server. The kind of address decides where the search for the port's ':' begins,
 * since references contain colons of their own. Malformed input ends in a usage error, and labels
 * cut long IOR strings short.
 */
#include "tools/flowctl/client/Address.h"

#include <cctype>

#include "middleware/naming/NamingService.h"
#include "tools/flowctl/ToolError.h"

namespace flowctl {

namespace {

bool startsWithNoCase(const std::string& text, const char* prefix) {
  std::string::size_type i = 0;
  for (; prefix[i] != '\0'; ++i) {
    if (i >= text.size()) return false;
    // The casts matter: std::tolower is undefined for negative values, which a plain char can
    // hold.
    if (std::tolower(static_cast<unsigned char>(text[i])) !=
        std::tolower(static_cast<unsigned char>(prefix[i])))
      return false;
  }
  return true;
}

// Where a ":PORT" suffix may start: past everything that can itself contain
// a ':' (the scheme, a host:port, an IPv6 literal).
std::string::size_type portSearchStart(const std::string& text) {
  // Skips the colon of the "IOR:" prefix itself.
  if (startsWithNoCase(text, "IOR:")) return 4;
  if (startsWithNoCase(text, "corbaname:")) {
    // The name after '#' may contain '/', so the hash is looked for before the last slash.
    const auto hash = text.find('#');
    if (hash != std::string::npos) return hash + 1;
    const auto slash = text.rfind('/');
    return slash == std::string::npos ? text.size() : slash + 1;
  }
  if (startsWithNoCase(text, "corbaloc:")) {
    const auto slash = text.rfind('/');
    // With "corbaloc::host:1234/key:in" the search starts at "key:in", giving port "in"; without a
    // slash it starts at the end, so there is no port.
    return slash == std::string::npos ? text.size() : slash + 1;
  }
  return 0;
}

}  // namespace

bool Address::looksLikeReference(const std::string& text) {
  return startsWithNoCase(text, "IOR:") || startsWithNoCase(text, "corbaloc:") ||
         startsWithNoCase(text, "corbaname:");
}

std::string Address::shorten(const std::string& text) {
  constexpr std::string::size_type kShown = 24;
  // Up to 27 characters, the 24 shown plus the dots, cutting would save nothing.
  if (!startsWithNoCase(text, "IOR:") || text.size() <= kShown + 3) return text;
  return text.substr(0, kShown) + "...";
}

Address Address::parse(const std::string& text) {
  if (text.empty()) throw ToolError::usage("empty address");
  Address address;
  address.m_isReference = looksLikeReference(text);
  const auto start = portSearchStart(text);
  const auto colon = start < text.size() ? text.find(':', start) : std::string::npos;
  if (colon == std::string::npos) {
    address.m_object = text;
  } else {
    address.m_object = text.substr(0, colon);
    address.m_port = text.substr(colon + 1);
    if (address.m_port.empty())
      throw ToolError::usage("empty port name in address '" + shorten(text) + "'");
    // The split is at the first colon, so "a:b:c" leaves "b:c" as the port and is refused here.
    if (address.m_port.find(':') != std::string::npos)
      throw ToolError::usage("malformed address '" + shorten(text) +
                             "': more than one ':PORT' part");
  }
  if (address.m_object.empty())
    throw ToolError::usage("no component in address '" + text + "'");
  if (!address.m_isReference) {
    try {
      // Called only for its check of the name; the result is dropped.
      RTC::NamingService::toName(address.m_object);
    } catch (const RTC::NamingError& e) {
      throw ToolError::usage(e.what());
    }
  } else if (address.m_object.size() <= 4 && startsWithNoCase(address.m_object, "IOR:")) {
    throw ToolError::usage("malformed object reference '" + text + "'");
  }
  return address;
}

std::string Address::label() const {
  return m_port.empty() ? objectLabel() : objectLabel() + ":" + m_port;
}

std::string Address::objectLabel() const { return shorten(m_object); }

}  // namespace flowctl
