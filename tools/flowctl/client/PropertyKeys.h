#ifndef TAVRIN_TOOLS_FLOWCTL_PROPERTYKEYS_H
#define TAVRIN_TOOLS_FLOWCTL_PROPERTYKEYS_H

#include <string>

namespace flowctl {

// The connection properties a user may give (connect --property, a system
// file's properties): a key under "dataport." must be one the runtime
// reads, so that a misspelled setting is refused instead of silently
// making another connection with the default. Keys of other prefixes are
// passed on as they are.
class PropertyKeys {
 public:
  // "" for a key that may be given; otherwise the one line that says what
  // is wrong: "unknown connection property 'dataport.subscriptiontype'
  // (did you mean dataport.subscription_type?)".
  static std::string problemWith(const std::string& key);
};

}  // namespace flowctl

#endif
