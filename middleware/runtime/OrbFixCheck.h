#ifndef TAVRIN_MIDDLEWARE_ORBFIXCHECK_H
#define TAVRIN_MIDDLEWARE_ORBFIXCHECK_H

#include "middleware/base/InternalHeader.h"

#include <functional>
#include <string>
#include <vector>

namespace RTC {

// Tells whether the ORB libraries this process runs on are the ones built
// with our fixes (scripts/orb/build-orb) or the system's, which lack them.
// The fixes change no interface, but each library of that build exports
// symbols that the system's does not; they are looked up in the copy the
// process has already loaded, so what counts is the library that runs,
// whatever the build or the run path meant it to be.
class OrbFixCheck {
 public:
  struct Library {
    std::string soname;                // as the process loads it
    std::vector<std::string> symbols;  // any of them marks the fixed build
    std::string fixes;                 // what is lacking without them ("no ...")
  };

  // Where a library was found, and whether it carries the fixes.
  struct Finding {
    const Library* library = nullptr;
    bool loaded = false;
    bool fixed = false;
    std::string path;  // the file the process loaded, when loaded
  };

  static const std::vector<Library>& libraries();

  // Looks each library up in this process. A library the process has not
  // loaded at all is reported as not loaded (and so lacks nothing).
  static Finding find(const Library& library);

  // The libraries in use that lack the fixes, as `find` sees them.
  static std::vector<Finding> missing(const std::function<Finding(const Library&)>& find = OrbFixCheck::find);

  // The one warning line for `missing`; empty when nothing is missing.
  static std::string warning(const std::vector<Finding>& missing);

  // Reports on standard error, once, when the fixes are missing.
  static void warnIfMissing();
};

}  // namespace RTC

#endif
