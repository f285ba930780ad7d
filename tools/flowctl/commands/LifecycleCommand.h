#ifndef TAVRIN_TOOLS_FLOWCTL_LIFECYCLECOMMAND_H
#define TAVRIN_TOOLS_FLOWCTL_LIFECYCLECOMMAND_H

#include <string>

#include "tools/flowctl/client/Session.h"

namespace flowctl {

// `flowctl activate|deactivate|reset|exit ADDR`: drives a component's
// lifecycle. The first three go through the component's first execution
// context (get_owned_contexts()[0]); exit() is asked of the component
// itself, which ends its process. Prints nothing on success.
class LifecycleCommand {
 public:
  enum class Action { Activate, Deactivate, Reset, Exit };

  struct Options {
    Action action = Action::Activate;
    std::string address;
  };

  explicit LifecycleCommand(const Options& options) : m_options(options) {}

  int run(Session& session);

  static const char* nameOf(Action action);

 private:
  Options m_options;
};

}  // namespace flowctl

#endif
