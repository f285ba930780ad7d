#include "tools/python/ComponentRunner.h"

#include <csignal>
#include <cstdio>

#include <tavrin/tavrin.h>

#include "tools/python/ComponentHandle.h"
#include "tools/python/PortThreadGil.h"
#include "tools/python/PythonComponent.h"

namespace py = pybind11;

namespace tavrin::python {

namespace {

RTC::Manager* g_pending = nullptr;       // while the factory runs
PythonComponent* g_made = nullptr;       // until the runtime's factory takes it
bool g_serving = false;                  // from the runtime's making to run()'s return
RTC::Manager* g_manager = nullptr;       // the runtime serving, for the signal handler

// SIGINT or SIGTERM taken by a thread that does not block them (a Python
// thread started before run()): the runtime ends as if it had read the
// signal itself. terminate() only stores a flag and writes an eventfd.
void onShutdownSignal(int) {
  if (RTC::Manager* manager = g_manager) manager->terminate();
}

RTC::RTObject_impl* takeMade(RTC::Manager*) {
  PythonComponent* made = g_made;
  g_made = nullptr;
  return made == nullptr ? nullptr : &detail::ComponentAccess::servant(*made);
}

bool registerMade(RTC::Manager* manager, const std::string& name) {
  RTC::Properties profile;
  profile.setProperty("implementation_id", name);
  profile.setProperty("type_name", name);
  profile.setProperty("description", "a component written in Python");
  profile.setProperty("version", "1.0");
  profile.setProperty("vendor", "");
  profile.setProperty("category", "Generic");
  profile.setProperty("activity_type", "SPORADIC");
  profile.setProperty("kind", "DataFlowComponent");
  profile.setProperty("max_instance", "1");
  profile.setProperty("language", "Python");
  profile.setProperty("lang_type", "script");
  return manager->registerFactory(profile, takeMade, detail::ComponentAccess::destroy);
}

// Shows the Python exception now set, as the interpreter would.
void showException(const std::string& line) {
  RTC::Logger::error(line);
  PyErr_Print();
}

// Makes the component and hands it to the runtime; false, having said why,
// when it could not.
bool makeComponent(RTC::Manager* manager, py::object& factory) {
  PortThreadGil gil;
  if (!gil.held()) return false;
  ComponentHandle* handle = nullptr;
  py::object instance;
  try {
    g_pending = manager;
    instance = factory();
    g_pending = nullptr;
    handle = py::isinstance(instance, py::module_::import("tavrin").attr("Component"))
                 ? instance.cast<ComponentHandle*>()
                 : nullptr;
  } catch (py::error_already_set& e) {
    g_pending = nullptr;
    e.restore();
    showException("could not create the component: its constructor raised");
    return false;
  }
  if (handle == nullptr) {
    RTC::Logger::error("could not create the component: " +
                       py::str(py::repr(factory)).cast<std::string>() +
                       " gave no tavrin.Component");
    return false;
  }
  if (handle->core == nullptr) {
    RTC::Logger::error("could not create the component: " +
                       py::str(instance.get_type().attr("__name__")).cast<std::string>() +
                       ".__init__ did not call tavrin.Component.__init__(self, NAME)");
    return false;
  }
  PythonComponent* core = handle->core;
  core->bind(instance, [handle] { handle->core = nullptr; });
  g_made = core;
  RTC::RTObject_impl* servant = nullptr;
  {
    py::gil_scoped_release unlocked;
    if (registerMade(manager, core->typeName())) servant = manager->createComponent(core->typeName().c_str());
  }
  if (servant == nullptr) {
    if (g_made != nullptr) {
      // Never reached the runtime: it is ours to delete.
      g_made = nullptr;
      py::gil_scoped_release unlocked;
      detail::ComponentAccess::destroy(&detail::ComponentAccess::servant(*core));
    }
    // A refused start value has said so in its own line.
    if (!manager->startRefused())
      RTC::Logger::error("could not create component \"" + core->typeName() + "\"");
    return false;
  }
  handle->sealed = true;
  handle->instanceName = core->instanceName();
  core->errors()->setComponent(handle->instanceName);
  return true;
}

}  // namespace

bool ComponentRunner::serving() { return g_serving; }

RTC::Manager* ComponentRunner::claimManager() {
  RTC::Manager* manager = g_pending;
  g_pending = nullptr;
  return manager;
}

int ComponentRunner::run(py::object factory, const std::vector<std::string>& args) {
  std::vector<std::string> owned = args;
  std::vector<char*> argv;
  for (auto& a : owned) argv.push_back(a.data());
  argv.push_back(nullptr);
  int exitCode = 0;
  // The runtime blocks SIGINT and SIGTERM on this thread and reads them
  // itself while it serves; the interpreter's own handling comes back after.
  sigset_t before;
  pthread_sigmask(SIG_SETMASK, nullptr, &before);
  RTC::Manager* manager = RTC::Manager::create(static_cast<int>(owned.size()), argv.data(), exitCode);
  if (manager == nullptr) {
    std::fflush(stdout);
    pthread_sigmask(SIG_SETMASK, &before, nullptr);
    return exitCode;
  }
  // Threads started before run() (the interpreter's or the script's) do not
  // block the signals the runtime reads on this thread: one of them may be
  // the thread a signal goes to, and its handler ends the runtime too.
  struct sigaction previousInt {}, previousTerm {}, shutdown {};
  shutdown.sa_handler = onShutdownSignal;
  sigemptyset(&shutdown.sa_mask);
  g_manager = manager;
  sigaction(SIGINT, &shutdown, &previousInt);
  sigaction(SIGTERM, &shutdown, &previousTerm);
  bool failed = false;
  g_serving = true;
  manager->setModuleInitProc([&factory, &failed](RTC::Manager* m) {
    if (makeComponent(m, factory)) return;
    failed = true;
    m->terminate();
  });
  bool activated = false;
  {
    py::gil_scoped_release unlocked;
    activated = manager->activateManager();
    if (activated) manager->runManager(false);
  }
  g_serving = false;
  // The interpreter's own handlers again, then its mask.
  sigaction(SIGINT, &previousInt, nullptr);
  sigaction(SIGTERM, &previousTerm, nullptr);
  g_manager = nullptr;
  pthread_sigmask(SIG_SETMASK, &before, nullptr);
  if (activated && manager->startRefused()) return 2;
  return !activated || failed ? 1 : 0;
}

}  // namespace tavrin::python
