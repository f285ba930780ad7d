#include "middleware/runtime/OrbFixCheck.h"

#include <dlfcn.h>
#include <link.h>

#include "middleware/base/Logger.h"

namespace RTC {

const std::vector<OrbFixCheck::Library>& OrbFixCheck::libraries() {
  // The ORB core: the watcher of call time-outs (omni::deadlineWatch) comes
  // with the same build as the bound on half-sent messages and the threads
  // given only for whole messages. The dynamic library: the type-code reuse
  // of repeated anys (omni::TypeCode_marshaller::marshalForAny) comes with
  // the limits on nested anys and type codes.
  static const std::vector<Library> kLibraries{
      {"libomniORB4.so.2",
       {"_ZN4omni13deadlineWatch7s_stateE", "_ZN4omni13deadlineWatch3runEPv"},
       "no 2 s bound on a half-sent message, no holding of pooled threads until a message is whole"},
      {"libomniDynamic4.so.2",
       {"_ZN4omni19TypeCode_marshaller13marshalForAnyEPNS_13TypeCode_baseER9cdrStream"},
       "no limits on nested anys and type codes"},
  };
  return kLibraries;
}

OrbFixCheck::Finding OrbFixCheck::find(const Library& library) {
  Finding finding;
  finding.library = &library;
  // RTLD_NOLOAD: only a library the process already has; this loads none.
  void* handle = ::dlopen(library.soname.c_str(), RTLD_LAZY | RTLD_NOLOAD);
  if (handle == nullptr) return finding;
  finding.loaded = true;
  link_map* map = nullptr;
  if (::dlinfo(handle, RTLD_DI_LINKMAP, &map) == 0 && map != nullptr && map->l_name != nullptr)
    finding.path = map->l_name;
  for (const std::string& symbol : library.symbols) {
    if (::dlsym(handle, symbol.c_str()) != nullptr) {
      finding.fixed = true;
      break;
    }
  }
  ::dlclose(handle);
  return finding;
}

std::vector<OrbFixCheck::Finding> OrbFixCheck::missing(
    const std::function<Finding(const Library&)>& find) {
  std::vector<Finding> result;
  for (const Library& library : libraries()) {
    Finding finding = find(library);
    if (finding.loaded && !finding.fixed) result.push_back(std::move(finding));
  }
  return result;
}

std::string OrbFixCheck::warning(const std::vector<Finding>& missing) {
  if (missing.empty()) return {};
  std::string text = "the ORB in use lacks our fixes against hostile peers:";
  for (std::size_t i = 0; i < missing.size(); ++i) {
    const Finding& f = missing[i];
    text += (i == 0 ? " " : "; ") + f.library->soname;
    if (!f.path.empty() && f.path != f.library->soname) text += " (" + f.path + ")";
    text += ": " + f.library->fixes;
  }
  text += " (scripts/orb/build-orb builds the fixed ORB)";
  return Logger::oneLine(text);
}

void OrbFixCheck::warnIfMissing() {
  const std::string text = warning(missing());
  if (!text.empty()) Logger::warning(text);
}

}  // namespace RTC
