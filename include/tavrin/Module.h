#ifndef TAVRIN_MODULE_H
#define TAVRIN_MODULE_H

#include "tavrin/ComponentInfo.h"
#include "tavrin/Run.h"

// Makes a shared module of component class CLASS: defines the C-linkage
// entry NAMEInit(RTC::Manager*) that a host (tavrin-host --module NAME)
// calls to register the component type NAME. The remaining arguments are
// the rest of its tavrin::ComponentInfo (description first).
//
//   TAVRIN_MODULE(Doubler, Doubler, "doubles every sample")
#define TAVRIN_MODULE(NAME, CLASS, ...)                                              \
  extern "C" __attribute__((visibility("default"))) void NAME##Init(                \
      RTC::Manager* manager) {                                                       \
    ::tavrin::registerComponent<CLASS>(manager, ::tavrin::ComponentInfo{#NAME, __VA_ARGS__}); \
  }

// The module entry and, unless the file is built as a module
// (TAVRIN_BUILDING_MODULE, which tavrin_add_component sets), a main() that
// runs one instance as a process.
#ifdef TAVRIN_BUILDING_MODULE
#define TAVRIN_COMPONENT(NAME, CLASS, ...) TAVRIN_MODULE(NAME, CLASS, __VA_ARGS__)
#else
#define TAVRIN_COMPONENT(NAME, CLASS, ...)                                               \
  TAVRIN_MODULE(NAME, CLASS, __VA_ARGS__)                                                \
  int main(int argc, char** argv) {                                                      \
    return ::tavrin::run<CLASS>(argc, argv, ::tavrin::ComponentInfo{#NAME, __VA_ARGS__}); \
  }
#endif

#endif
