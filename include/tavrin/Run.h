#ifndef TAVRIN_RUN_H
#define TAVRIN_RUN_H

#include <string>

#pragma push_macro("TAVRIN_INCLUDING_INTERNALS")
#define TAVRIN_INCLUDING_INTERNALS
#include "middleware/base/Logger.h"
#include "middleware/runtime/Manager.h"
#include "middleware/base/Properties.h"
#pragma pop_macro("TAVRIN_INCLUDING_INTERNALS")
#include "tavrin/Component.h"
#include "tavrin/ComponentInfo.h"

namespace tavrin {

// Registers component class C (constructed from an RTC::Manager*) with the
// manager under `info`. False, with one line on standard error, when the
// manager refuses (a type of that name exists, or the name is empty).
template <class C>
bool registerComponent(RTC::Manager* manager, const ComponentInfo& info) {
  RTC::Properties profile;
  profile.setProperty("implementation_id", info.name);
  profile.setProperty("type_name", info.name);
  profile.setProperty("description", info.description);
  profile.setProperty("version", info.version);
  profile.setProperty("vendor", info.vendor);
  profile.setProperty("category", info.category);
  profile.setProperty("activity_type", "SPORADIC");
  profile.setProperty("kind", "DataFlowComponent");
  profile.setProperty("max_instance", std::to_string(info.maxInstances));
  profile.setProperty("language", "C++");
  profile.setProperty("lang_type", "compile");
  return manager->registerFactory(profile, detail::ComponentAccess::create<C>,
                                  detail::ComponentAccess::destroy);
}

// Runs component class C as a process: takes the command line every
// component process takes (--naming, --endpoint, --help, ...), creates one
// instance, registers it in the naming service as NAME0.rtc and serves
// until SIGINT, SIGTERM or a remote exit. Returns main()'s exit status:
// 0 after a clean shut-down, 1 when the component could not be made, 2
// for a bad command line, a start value of a parameter it refuses
// (--param, --params-file) or an ORB that cannot start (said in one line
// on standard error before anything starts), 0 after --help.
template <class C>
int run(int argc, char** argv, const ComponentInfo& info) {
  int exitCode = 0;
  RTC::Manager* manager = RTC::Manager::create(argc, argv, exitCode);
  if (manager == nullptr) return exitCode;
  // Runs once, on this thread, inside activateManager().
  bool failed = false;
  manager->setModuleInitProc([info, &failed](RTC::Manager* m) {
    if (registerComponent<C>(m, info) && m->createComponent(info.name.c_str()) != nullptr)
      return;
    // A refused start value has said so in its own line.
    if (!m->startRefused()) RTC::Logger::error("could not create component \"" + info.name + "\"");
    failed = true;
    m->terminate();
  });
  if (!manager->activateManager()) return 1;
  manager->runManager(false);
  if (manager->startRefused()) return 2;
  return failed ? 1 : 0;
}

}  // namespace tavrin

#endif
