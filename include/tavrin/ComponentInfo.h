#ifndef TAVRIN_COMPONENTINFO_H
#define TAVRIN_COMPONENTINFO_H

#include <string>

namespace tavrin {

// What a component says about itself: the type name it is created and
// registered under (instances are named NAME0, NAME1, ...) and the rest of
// its profile.
struct ComponentInfo {
  std::string name;
  std::string description;
  std::string version = "1.0";
  std::string vendor = "";
  std::string category = "Generic";
  // How many instances one process may create.
  long maxInstances = 10;
};

}  // namespace tavrin

#endif
