/*
 * Turns a module name into a callable entry: load() checks the name, searches the folders in
 * order, opens the first match and looks up its symbol. Each step relies on the one before, and a
 * failure throws std::runtime_error.
 */
#include "tools/host/ModuleLoader.h"

#include <dlfcn.h>
#include <sys/stat.h>

#include <stdexcept>

namespace host {

namespace {

bool isFile(const std::string& path) {
  struct stat st{};
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// A module name is a C identifier: it names a file and a function, and
// nothing in it may reach another folder.
bool isIdentifier(const std::string& name) {
  if (name.empty() || std::isdigit(static_cast<unsigned char>(name[0]))) return false;
  for (char c : name)
    if (!std::isalnum(static_cast<unsigned char>(c)) && c != '_') return false;
  return true;
}

}  // namespace

ModuleLoader::ModuleLoader(std::vector<std::string> searchPath)
    : m_searchPath(std::move(searchPath)) {}

ModuleLoader::Entry ModuleLoader::load(const std::string& name) {
  if (!isIdentifier(name))
    throw std::runtime_error("module name \"" + name + "\" is not an identifier");
  std::string found;
  for (const std::string& dir : m_searchPath) {
    // Both file names are tried in one folder before the next folder, so with folders a and b,
    // a/X.so wins over b/libX.so.
    for (const std::string& file : {"lib" + name + ".so", name + ".so"}) {
      const std::string path = dir + "/" + file;
      if (isFile(path)) {
        found = path;
        break;
      }
    }
    if (!found.empty()) break;
  }
  if (found.empty()) {
    std::string where;
    for (const std::string& dir : m_searchPath) where += (where.empty() ? "" : ", ") + dir;
    throw std::runtime_error("module \"" + name + "\" not found (looked for lib" + name +
                             ".so in " + (where.empty() ? "no folder" : where) + ")");
  }
  // RTLD_NOW makes unresolved symbols fail here instead of at a later call, and RTLD_LOCAL keeps
  // the module's symbols from resolving references in modules loaded later. The handle is not
  // closed, because the returned entry points into the library.
  void* handle = ::dlopen(found.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (handle == nullptr) {
    const char* error = ::dlerror();
    throw std::runtime_error("module \"" + name + "\" cannot be loaded: " +
                             (error != nullptr ? error : "unknown error"));
  }
  const std::string symbol = name + "Init";
  void* entry = ::dlsym(handle, symbol.c_str());
  if (entry == nullptr)
    throw std::runtime_error("module \"" + name + "\" (" + found + ") has no entry " + symbol +
                             "(RTC::Manager*)");
  // The lookup is by name alone; nothing checks that the function has the Entry signature.
  return reinterpret_cast<Entry>(entry);
}

}  // namespace host
