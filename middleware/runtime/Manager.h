#ifndef TAVRIN_MIDDLEWARE_MANAGER_H
#define TAVRIN_MIDDLEWARE_MANAGER_H

#include "middleware/base/InternalHeader.h"

#include <atomic>
#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <omniORB4/CORBA.h>

#include "middleware/runtime/Factory.h"
#include "middleware/runtime/ManagerConfig.h"
#include "middleware/base/Properties.h"

namespace RTC {

class NamingService;
class ParamsFile;
class RTObject_impl;

// What activateManager() runs once, on the main thread, to register and
// create the process's components: a plain function or any callable.
using ModuleInitProc = std::function<void(Manager*)>;

// The one manager of a process: it owns the ORB, the component factories
// and the components, registers the components in the naming service, and
// runs the process until it is told to stop.
//
// Threads: init(), activateManager(), runManager() and shutdown() belong to
// the main thread. createComponent() may be called from any thread.
// requestDelete() and terminate() may be called from any thread, ORB
// threads included; the main thread carries them out. SIGINT and SIGTERM
// are blocked in every thread and taken by runManager() from a signalfd,
// so no ORB call ever runs in a signal handler; runManager() sleeps until
// a signal or a request comes, with no periodic wake-up.
class Manager {
 public:
  // Returns the manager, creating it on the first call from the command
  // line; later calls return the same manager and ignore their arguments.
  // A command line it cannot run with, or an ORB that cannot start, prints
  // one line on standard error and ends the process with status 2 (--help
  // prints the usage and ends it with 0).
  static Manager* init(int argc, char** argv);
  // The same without ending the process: where init() would end it, prints
  // the same line, sets `exitCode` to the status init() would end with and
  // returns null. `exitCode` is 0 when a manager is returned.
  static Manager* create(int argc, char** argv, int& exitCode);
  // The same for a process that hosts several components: each --param
  // then names its component first (INSTANCE.NAME=VALUE), and the
  // --params-file's top level is keyed by instance name.
  static Manager* createHost(int argc, char** argv, int& exitCode);
  // The manager, or null before init().
  static Manager* instance();
  ~Manager();

  void setModuleInitProc(ModuleInitProc proc);
  // Starts serving requests and runs the module initialisation procedure.
  bool activateManager();
  // With `noBlocking` false, returns only once the manager has shut down.
  void runManager(bool noBlocking = false);

  // Registers a component type. The profile is copied, so the caller's may
  // go away. Its "implementation_id" names the type for createComponent.
  bool registerFactory(Properties& profile, FactoryNewFunc create, FactoryDeleteFunc destroy);
  // Creates, initialises, registers and activates one component. Null,
  // with one line on standard error, when it cannot ("max_instance"). The
  // start values of its parameters (--params-file, then --param) are set
  // before it is initialised; one that is refused ends the creation, and
  // startRefused() says so from then on.
  RTObject_impl* createComponent(const char* typeName);
  // Ends one component and deletes it through its factory.
  void deleteComponent(RTObject_impl* component);
  // Asks the main thread to delete the component; when it was the last
  // one, the process shuts down.
  void requestDelete(RTObject_impl* component);
  // Asks the main thread to shut the process down.
  void terminate();
  // Deletes every component, unbinds their names and destroys the ORB.
  void shutdown();

  // A start value of a parameter was refused: the process is to end with
  // status 2.
  bool startRefused() const { return m_startRefused; }
  // In a host, once every component is created: the line naming a --param
  // or --params-file entry that named no component of the process, "" when
  // each found its component. Marks the start refused when there is one.
  std::string unusedStartSettings();

  std::vector<RTObject_impl*> getComponents();
  CORBA::ORB_ptr getORB() { return m_orb.in(); }
  PortableServer::POA_ptr getPOA() { return m_poa.in(); }
  const ManagerConfig& config() const { return m_config; }
  // The name the component is bound under, "" when it is not bound.
  std::string boundName(RTObject_impl* component);

 private:
  explicit Manager(ManagerConfig config);
  static Manager* make(int argc, char** argv, int& exitCode, bool host);
  // Sets the component's start values; "" or the line saying what was refused.
  std::string applyStartSettings(RTObject_impl* component);
  // False, after saying why on standard error, when the ORB cannot start.
  bool initORB(const std::string& program);

  struct Factory {
    Properties profile;
    std::vector<std::string> keys;  // the profile's keys, in its order
    FactoryNewFunc create = nullptr;
    FactoryDeleteFunc destroy = nullptr;
    long maxInstance = -1;          // no limit when negative
    int live = 0;
    int nextIndex = 0;
  };
  struct Entry {
    RTObject_impl* component;
    std::string typeName;
    std::string name;  // bound name, or the name to bind once possible
    bool bound = false;
    bool takenReported = false;  // said that another live object holds the name
  };

  std::string formatName(const std::string& instance) const;
  void registerName(Entry& entry, bool firstTime);
  void namingCheckLoop();
  void processDeleteRequests();
  void writeIorFile(RTObject_impl* component);
  // Wakes runManager() to look at m_terminate and m_pendingDelete.
  void wakeMain();

  ManagerConfig m_config;
  bool m_host = false;  // several components: settings keyed by instance
  std::shared_ptr<ParamsFile> m_paramsFile;
  std::vector<bool> m_paramUsed;  // per --param, for unusedStartSettings()
  std::vector<std::string> m_instancesSeen;
  std::atomic<bool> m_startRefused{false};
  CORBA::ORB_var m_orb;
  PortableServer::POA_var m_poa;
  std::unique_ptr<NamingService> m_naming;
  ModuleInitProc m_initProc;

  std::mutex m_mutex;  // guards m_factories, m_components, m_pendingDelete
  // Held by the naming thread over the check of one component and by
  // deleteComponent() over its unbinding, so that a check never binds the
  // name of a component once it is being deleted. Taken before m_mutex.
  std::mutex m_namingMutex;
  std::condition_variable m_changed;
  std::map<std::string, Factory> m_factories;
  std::vector<Entry> m_components;
  std::vector<RTObject_impl*> m_pendingDelete;
  bool m_namingWarned = false;

  std::atomic<bool> m_terminate{false};
  const int m_wakeFd;  // eventfd that wakeMain() writes; -1 when none could be had
  bool m_shutDown = false;
  std::thread m_namingThread;  // owned: stopped and joined by shutdown()
  bool m_stopNaming = false;   // guarded by m_mutex
  bool m_instanceNameTaken = false;  // the configured instance name is given; m_mutex
};

}  // namespace RTC

#endif
