#ifndef TAVRIN_TOOLS_FLOWCTL_PARAMCOMMAND_H
#define TAVRIN_TOOLS_FLOWCTL_PARAMCOMMAND_H

#include <string>

#include "tools/flowctl/client/Session.h"

namespace flowctl {

// `flowctl param list|get|set|dump ADDR ...`: a component's parameters.
//   list ADDR            name, type, value, default, bounds, description
//                        (--format json: an array of objects, values typed)
//   get ADDR NAME        the value alone (--format json: the object)
//   set ADDR NAME VALUE  prints nothing; 1 with the component's reason when
//                        it refuses, 2 for a value not of the type
//   dump ADDR            YAML that --params-file reads back
class ParamCommand {
 public:
  enum class Action { List, Get, Set, Dump };
  struct Options {
    Action action = Action::List;
    std::string address;
    std::string name;
    std::string value;
    std::string format = "text";
  };

  explicit ParamCommand(const Options& options) : m_options(options) {}

  int run(Session& session);

 private:
  Options m_options;
};

}  // namespace flowctl

#endif
