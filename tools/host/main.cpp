// tavrin-host: one process that hosts components loaded from modules.
//
//   tavrin-host --module Doubler --module Tavrin --create Doubler --create Tavrin [OPTIONS]
//
// --module NAME loads module NAME (libNAME.so; entry NAMEInit), looked for
// in each --module-path DIR and then in the modules installed with the
// kit; --create NAME makes an instance of component type NAME (several
// times for several; with no --create, one of each module's type). Every
// other option is the component process's own (--naming, --endpoint,
// --help, ...). Exit 2 when a module cannot be loaded or a type to create
// is unknown, 0 after SIGINT, SIGTERM or a remote exit.
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "middleware/base/Logger.h"
#include "middleware/runtime/Manager.h"
#include "tools/host/ModuleLoader.h"

namespace {

struct HostOptions {
  std::vector<std::string> modules;
  std::vector<std::string> creates;
  std::vector<std::string> paths;
  bool help = false;
};

std::string exeDir() {
  char path[PATH_MAX];
  const ssize_t n = ::readlink("/proc/self/exe", path, sizeof path - 1);
  if (n <= 0) return ".";
  path[n] = '\0';
  std::string dir(path);
  return dir.substr(0, dir.rfind('/'));
}

// Takes the host's own options out of argv; the rest stays for the manager.
bool takeHostOptions(int& argc, char** argv, HostOptions& options, std::string& error) {
  int kept = 1;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    std::vector<std::string>* list = nullptr;
    std::string flag;
    for (auto [name, target] : {std::pair{"--module", &options.modules},
                                std::pair{"--create", &options.creates},
                                std::pair{"--module-path", &options.paths}}) {
      if (arg == name || arg.rfind(std::string(name) + "=", 0) == 0) {
        list = target;
        flag = name;
      }
    }
    if (list == nullptr) {
      if (arg == "--help" || arg == "-h") options.help = true;
      argv[kept++] = argv[i];
      continue;
    }
    std::string value;
    if (arg.size() > flag.size()) {
      value = arg.substr(flag.size() + 1);
    } else if (i + 1 < argc) {
      value = argv[++i];
    } else {
      error = flag + " needs a value";
      return false;
    }
    if (value.empty()) {
      error = flag + " needs a value";
      return false;
    }
    list->push_back(value);
  }
  argc = kept;
  argv[kept] = nullptr;
  return true;
}

// Runs each loaded module's entry, then creates the components asked for
// (one of each module's type when none is). False, with the manager ended,
// when one cannot be created; the manager has said why, in one line.
bool initModules(RTC::Manager* manager, const HostOptions& options,
                 const std::vector<host::ModuleLoader::Entry>& entries) {
  for (auto entry : entries) entry(manager);
  const std::vector<std::string>& creates =
      options.creates.empty() ? options.modules : options.creates;
  for (const std::string& type : creates) {
    if (manager->createComponent(type.c_str()) == nullptr) {
      manager->terminate();
      return false;
    }
  }
  // Each --param INSTANCE.NAME=VALUE names a component of this process.
  const std::string unused = manager->unusedStartSettings();
  if (!unused.empty()) {
    RTC::Logger::error(unused);
    manager->terminate();
    return false;
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  HostOptions options;
  std::vector<host::ModuleLoader::Entry> entries;
  std::string error;
  if (!takeHostOptions(argc, argv, options, error)) {
    std::fprintf(stderr, "tavrin-host: %s\n", error.c_str());
    return 2;
  }
  if (options.help) {
    std::printf(
        "tavrin-host: hosts components loaded from modules in one process.\n"
        "  --module NAME       load module NAME (libNAME.so, entry NAMEInit); repeatable\n"
        "  --create NAME       create a component of type NAME; repeatable (default: one per module)\n"
        "  --module-path DIR   look for modules in DIR first; repeatable\n"
        "  --param INSTANCE.NAME=VALUE   start value of a component's parameter; repeatable\n"
        "Component process options:\n");
    std::fflush(stdout);
  } else {
    // Each folder once, as a user would write it: the install's module
    // folder is often lib/tavrin itself.
    std::vector<std::string> path;
    const std::string here = exeDir();
    std::vector<std::string> candidates = options.paths;
    candidates.push_back(here + "/../" TAVRIN_MODULE_INSTALL_DIR);
    candidates.push_back(here + "/../lib/tavrin");
    for (const std::string& dir : candidates) {
      std::string shown = std::filesystem::path(dir).lexically_normal().string();
      while (shown.size() > 1 && shown.back() == '/') shown.pop_back();
      if (std::find(path.begin(), path.end(), shown) == path.end()) path.push_back(shown);
    }
    host::ModuleLoader loader(path);
    if (options.modules.empty()) {
      std::fprintf(stderr, "tavrin-host: give at least one --module NAME\n");
      return 2;
    }
    try {
      for (const std::string& name : options.modules) entries.push_back(loader.load(name));
    } catch (const std::exception& e) {
      const bool notFound = std::string(e.what()).find("not found") != std::string::npos;
      std::fprintf(stderr, "tavrin-host: %s%s\n", e.what(),
                   notFound ? "; give --module-path DIR for the folder that holds it" : "");
      return 2;
    }
  }
  int exitCode = 0;
  RTC::Manager* manager = RTC::Manager::createHost(argc, argv, exitCode);
  if (manager == nullptr) return exitCode;
  bool failed = false;
  manager->setModuleInitProc([&options, &entries, &failed](RTC::Manager* m) {
    failed = !initModules(m, options, entries);
  });
  if (!manager->activateManager()) return 1;
  manager->runManager(false);
  return failed ? 2 : 0;
}
