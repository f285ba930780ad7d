#ifndef TAVRIN_TOOLS_PYTHON_COMPONENTRUNNER_H
#define TAVRIN_TOOLS_PYTHON_COMPONENTRUNNER_H

#include <string>
#include <vector>

#include <pybind11/pybind11.h>

namespace RTC {
class Manager;
}

namespace tavrin::python {

// tavrin.run(): runs one Python component as a component process, as the
// kit's run() runs a C++ one. It takes the command line every component
// process takes (sys.argv by default), makes the runtime, calls `factory`
// (the component's class, or any callable giving a tavrin.Component) once,
// registers the component under the type name it gave and serves until
// SIGINT, SIGTERM or a remote exit. The interpreter lock is let go for all
// of that, taken only where Python runs.
//
// Returns the exit status: 0 after a clean end or --help, 1 when the
// component could not be made (its exception shown), 2 for a bad command
// line or a start value of a parameter it refuses (--param, --params-file;
// one line on standard error).
class ComponentRunner {
 public:
  static int run(pybind11::object factory, const std::vector<std::string>& args);

  // Takes the runtime a tavrin.Component being made by run() belongs to
  // (a component is made once); null outside of run()'s call of the factory.
  static RTC::Manager* claimManager();
  // True while run() serves: the process's ORB is the component's.
  static bool serving();
};

}  // namespace tavrin::python

#endif
