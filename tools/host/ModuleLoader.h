#ifndef TAVRIN_TOOLS_HOST_MODULELOADER_H
#define TAVRIN_TOOLS_HOST_MODULELOADER_H

#include <string>
#include <vector>

#include "middleware/runtime/Manager.h"

namespace host {

// Finds component modules by name and loads them: module NAME is the
// shared library libNAME.so (or NAME.so) in one of the search folders, and
// its entry is the C-linkage function NAMEInit(RTC::Manager*). Modules stay
// loaded for the life of the process.
//
// Threads: the main thread, before the manager runs the entries.
class ModuleLoader {
 public:
  using Entry = void (*)(RTC::Manager*);

  explicit ModuleLoader(std::vector<std::string> searchPath);

  // Loads module `name` and returns its entry. Throws std::runtime_error
  // with a one-line reason when it cannot be found, loaded or has no entry.
  Entry load(const std::string& name);

 private:
  std::vector<std::string> m_searchPath;
};

}  // namespace host

#endif
