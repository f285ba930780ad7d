#include "middleware/runtime/Manager.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <poll.h>
#include <pthread.h>
#include <sys/eventfd.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include "middleware/base/CallTimeout.h"
#include "middleware/security/Keystore.h"
#include "middleware/base/Logger.h"
#include "middleware/naming/NamingService.h"
#include "middleware/base/ObjectKeys.h"
#include "middleware/runtime/OrbFixCheck.h"
#include "middleware/runtime/PeriodicExecutionContext.h"
#include "middleware/runtime/RTObject_impl.h"
#include "middleware/security/SecureTransport.h"
#include "middleware/runtime/ParameterBase.h"
#include "middleware/runtime/ParameterSet.h"
#include "middleware/runtime/ParamsFile.h"

namespace RTC {

namespace {

std::mutex g_instanceMutex;
std::unique_ptr<Manager> g_instance;

std::string hostName() {
  char buffer[256] = {0};
  if (gethostname(buffer, sizeof buffer - 1) != 0) return "localhost";
  return buffer;
}

bool hasOrbOption(const std::vector<std::string>& args, const std::string& option) {
  for (std::size_t i = 0; i < args.size(); i += 2)
    if (args[i] == option) return true;
  return false;
}

std::mutex g_orbLogMutex;
std::string g_orbLog;  // what the ORB logged while starting, one "; "-separated line

// Keeps an ORB log line ("omniORB: (0) 2026-12-22 11:53:21.14: text\n")
// without its prefix, time and line end.
void holdOrbLog(const char* line) {
  std::string text = line != nullptr ? line : "";
  if (text.rfind("omniORB: ", 0) == 0) text.erase(0, 9);
  if (!text.empty() && text[0] == '(') text.erase(0, text.find(") ") + 2);
  if (text.size() > 4 && std::isdigit(static_cast<unsigned char>(text[0])) && text[4] == '-')
    text.erase(0, text.find(": ") + 2);
  if (text.rfind("Error: ", 0) == 0) text.erase(0, 7);
  while (!text.empty() && (text.back() == '\n' || text.back() == '.')) text.pop_back();
  // The TLS transport is linked in always and says, when the ORB starts
  // without --security, that it stays off: as it should.
  if (text.find("SSL CA certificate location is not set") != std::string::npos) return;
  std::lock_guard<std::mutex> lock(g_orbLogMutex);
  if (!g_orbLog.empty()) g_orbLog += "; ";
  g_orbLog += text;
}

void passOrbLogWhenVerbose(const char* line) {
  if (!Logger::verbose()) return;
  std::string text = line != nullptr ? line : "";
  while (!text.empty() && text.back() == '\n') text.pop_back();
  Logger::info(text);
}

std::string heldOrbLog() {
  std::lock_guard<std::mutex> lock(g_orbLogMutex);
  std::string out;
  out.swap(g_orbLog);
  return out;
}

void blockShutdownSignals() {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGINT);
  sigaddset(&set, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &set, nullptr);
  std::signal(SIGPIPE, SIG_IGN);
}

}  // namespace

Manager::Manager(ManagerConfig config)
    : m_config(std::move(config)), m_wakeFd(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}

Manager::~Manager() {
  if (m_wakeFd >= 0) ::close(m_wakeFd);
}

void Manager::wakeMain() {
  if (m_wakeFd < 0) return;
  const std::uint64_t one = 1;
  // Only fails when the counter is full, and then the main thread has a
  // wake-up pending anyway.
  [[maybe_unused]] const ssize_t n = ::write(m_wakeFd, &one, sizeof one);
}

Manager* Manager::instance() {
  std::lock_guard<std::mutex> lock(g_instanceMutex);
  return g_instance.get();
}

Manager* Manager::init(int argc, char** argv) {
  int exitCode = 0;
  Manager* manager = create(argc, argv, exitCode);
  if (manager == nullptr) std::exit(exitCode);
  return manager;
}

Manager* Manager::create(int argc, char** argv, int& exitCode) {
  return make(argc, argv, exitCode, false);
}

Manager* Manager::createHost(int argc, char** argv, int& exitCode) {
  return make(argc, argv, exitCode, true);
}

Manager* Manager::make(int argc, char** argv, int& exitCode, bool host) {
  exitCode = 0;
  std::lock_guard<std::mutex> lock(g_instanceMutex);
  if (g_instance && !g_instance->m_shutDown) return g_instance.get();

  std::string program = argc > 0 && argv != nullptr && argv[0] != nullptr
                            ? argv[0]
                            : program_invocation_short_name;
  const auto slash = program.rfind('/');
  const std::string shortName = slash == std::string::npos ? program : program.substr(slash + 1);
  Logger::setProgram(shortName);

  ManagerConfig config;
  try {
    config = ManagerConfig::parse(argc, argv);
  } catch (const ConfigError& e) {
    std::fprintf(stderr, "%s: error: %s\n", shortName.c_str(), e.what());
    exitCode = 2;
    return nullptr;
  }
  if (config.helpRequested) {
    std::fputs(config.helpText.c_str(), stdout);
    return nullptr;
  }
  Logger::setVerbose(config.verbose);
  std::shared_ptr<ParamsFile> paramsFile;
  if (!config.paramsFile.empty()) {
    try {
      paramsFile = std::make_shared<ParamsFile>(config.paramsFile);
    } catch (const std::exception& e) {
      std::fprintf(stderr, "%s: error: --params-file %s\n", shortName.c_str(),
                   Logger::oneLine(e.what()).c_str());
      exitCode = 2;
      return nullptr;
    }
  }

  // Before the ORB starts its threads, so that they all inherit the mask
  // and only runManager() takes the signals.
  blockShutdownSignals();

  g_instance.reset(new Manager(std::move(config)));
  g_instance->m_host = host;
  g_instance->m_paramsFile = std::move(paramsFile);
  g_instance->m_paramUsed.assign(g_instance->m_config.params.size(), false);
  if (!g_instance->initORB(program)) {
    g_instance.reset();
    exitCode = 2;
    return nullptr;
  }
  return g_instance.get();
}

bool Manager::initORB(const std::string& program) {
  std::vector<std::string> args{program};
  args.insert(args.end(), m_config.orbArgs.begin(), m_config.orbArgs.end());
  auto add = [&args, this](const char* option, const std::string& value) {
    if (!hasOrbOption(m_config.orbArgs, option)) {
      args.push_back(option);
      args.push_back(value);
    }
  };
  if (!hasOrbOption(m_config.orbArgs, "-ORBendPoint") &&
      !hasOrbOption(m_config.orbArgs, "-ORBendPointNoListen"))
    add("-ORBendPoint", m_config.endpoint);
  add("-ORBclientCallTimeOutPeriod", std::to_string(m_config.callTimeoutMs));
  CallTimeout::set(std::chrono::milliseconds(m_config.callTimeoutMs));
  add("-ORBclientConnectTimeOutPeriod", std::to_string(m_config.callTimeoutMs));
  add("-ORBgiopMaxMsgSize", std::to_string(m_config.maxMessageSize));
  // Each of the first maxThreads connections gets a thread of its own that
  // reads its requests straight from the socket: a stream of calls on one
  // connection then wakes one thread per call, where the pool has the
  // thread that served a call poll for the next. A peer that stops inside
  // a message holds such a thread only until the ORB's in-message deadline;
  // the connections beyond that share a pool of maxThreads, which gives a
  // connection a thread only once a whole message has arrived on it.
  add("-ORBthreadPerConnectionPolicy", "1");
  add("-ORBthreadPerConnectionUpperLimit", std::to_string(m_config.maxThreads));
  add("-ORBmaxServerThreadPoolSize", std::to_string(m_config.maxThreads));
  const bool secure = !m_config.securityDir.empty();
  if (secure) {
    try {
      SecureTransport::configure(m_config.securityDir, m_config.identity);
    } catch (const KeystoreError& e) {
      Logger::error(std::string("--security: ") + e.what());
      return false;
    }
    const std::vector<std::string> tls = SecureTransport::orbArguments();
    for (std::size_t i = 0; i + 1 < tls.size(); i += 2) add(tls[i].c_str(), tls[i + 1]);
  }

  std::vector<char*> argvOrb;
  for (auto& a : args) argvOrb.push_back(a.data());
  argvOrb.push_back(nullptr);
  int argcOrb = static_cast<int>(args.size());
  // The ORB reports why it cannot start in log lines of its own; they are
  // held back and folded into the one line that says so. Whoever sets the
  // ORB's trace level reads its log as it comes.
  const bool holdLog = !hasOrbOption(m_config.orbArgs, "-ORBtraceLevel");
  if (holdLog) omniORB::setLogFunction(holdOrbLog);
  try {
    m_orb = CORBA::ORB_init(argcOrb, argvOrb.data());
    CORBA::Object_var obj = m_orb->resolve_initial_references("RootPOA");
    m_poa = PortableServer::POA::_narrow(obj);
  } catch (const CORBA::Exception& e) {
    const std::string why = heldOrbLog();
    Logger::error(std::string("cannot start the ORB (") + e._name() + ")" +
                  (why.empty() ? std::string() : ": " + why) +
                  "; check --endpoint and the -ORB options");
    return false;
  }
  if (holdLog) {
    const std::string held = heldOrbLog();
    if (!held.empty()) Logger::warning(held);
    // From now on the ORB logs what peers do to it (a malformed message, a
    // dropped connection); any peer could fill standard error that way, so
    // those lines show only when verbose.
    omniORB::setLogFunction(passOrbLogWhenVerbose);
  }
  // One line when the process runs on an ORB without our fixes.
  OrbFixCheck::warnIfMissing();
  if (secure) {
    SecureTransport::installAccessCheck();
    try {
      ObjectKeys::useRandomIds(m_poa);
    } catch (const CORBA::Exception& e) {
      Logger::error(std::string("cannot make the POA of random object keys (") + e._name() + ")");
      return false;
    }
  }
  if (m_config.useNaming)
    m_naming = std::make_unique<NamingService>(m_orb, m_config.naming, secure);
  Logger::info("ORB ready, listening on " + m_config.endpoint +
               (secure ? " as identity '" + m_config.identity + "'" : std::string()));
  return true;
}

void Manager::setModuleInitProc(ModuleInitProc proc) { m_initProc = std::move(proc); }

bool Manager::activateManager() {
  try {
    PortableServer::POAManager_var pm = m_poa->the_POAManager();
    pm->activate();
  } catch (const CORBA::Exception& e) {
    Logger::error(std::string("cannot activate the POA manager: ") + e._name());
    return false;
  }
  if (m_naming && !m_namingThread.joinable())
    m_namingThread = std::thread([this] { namingCheckLoop(); });
  if (m_initProc) {
    try {
      m_initProc(this);
    } catch (const std::exception& e) {
      Logger::error(std::string("module initialisation failed: ") + e.what());
      return false;
    } catch (const CORBA::Exception& e) {
      Logger::error(std::string("module initialisation failed: ") + e._name());
      return false;
    }
  }
  return true;
}

bool Manager::registerFactory(Properties& profile, FactoryNewFunc create,
                              FactoryDeleteFunc destroy) {
  const std::string id = profile.getProperty("implementation_id");
  if (id.empty() || create == nullptr || destroy == nullptr) {
    Logger::error("cannot register a factory without implementation_id and functions");
    return false;
  }
  Factory factory;
  factory.profile = profile;
  factory.keys = profile.propertyNames();
  factory.create = create;
  factory.destroy = destroy;
  const std::string max = profile.getProperty("max_instance");
  if (!max.empty()) {
    char* end = nullptr;
    const long value = std::strtol(max.c_str(), &end, 10);
    if (end != nullptr && *end == '\0' && value >= 0) factory.maxInstance = value;
  }
  std::lock_guard<std::mutex> lock(m_mutex);
  if (m_factories.count(id) != 0) {
    Logger::error("a factory for \"" + id + "\" is registered already");
    return false;
  }
  m_factories.emplace(id, std::move(factory));
  Logger::info("registered component type \"" + id + "\"");
  return true;
}

std::string Manager::formatName(const std::string& instance) const {
  std::string out;
  const std::string& f = m_config.nameFormat;
  for (std::size_t i = 0; i < f.size(); ++i) {
    if (f[i] == '%' && i + 1 < f.size()) {
      switch (f[i + 1]) {
        case 'n': out += instance; ++i; continue;
        case 'h': out += hostName(); ++i; continue;
        case 'p': out += std::to_string(getpid()); ++i; continue;
        case '%': out += '%'; ++i; continue;
        default: break;
      }
    }
    out += f[i];
  }
  return out;
}

RTObject_impl* Manager::createComponent(const char* typeName) {
  const std::string type = typeName != nullptr ? typeName : "";
  FactoryNewFunc create = nullptr;
  FactoryDeleteFunc destroy = nullptr;
  Properties profile;
  std::vector<std::string> keys;
  int index = 0;
  std::string instanceName;
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    auto it = m_factories.find(type);
    if (it == m_factories.end()) {
      Logger::error("cannot create \"" + type + "\": no such component type is registered");
      return nullptr;
    }
    Factory& factory = it->second;
    if (factory.maxInstance >= 0 && factory.live >= factory.maxInstance) {
      Logger::error("cannot create another \"" + type + "\": its max_instance is " +
                    std::to_string(factory.maxInstance));
      return nullptr;
    }
    ++factory.live;
    index = factory.nextIndex++;
    if (!m_config.instanceName.empty() && !m_instanceNameTaken) {
      instanceName = m_config.instanceName;
      m_instanceNameTaken = true;
    }
    create = factory.create;
    destroy = factory.destroy;
    profile = factory.profile;
    keys = factory.keys;
  }
  auto giveBack = [this, &type] {
    std::lock_guard<std::mutex> lock(m_mutex);
    auto it = m_factories.find(type);
    if (it != m_factories.end()) --it->second.live;
  };

  RTObject_impl* component = nullptr;
  try {
    component = create(this);
  } catch (const std::exception& e) {
    Logger::error("cannot create \"" + type + "\": " + e.what());
  } catch (const CORBA::Exception& e) {
    Logger::error("cannot create \"" + type + "\": " + e._name());
  }
  if (component == nullptr) {
    giveBack();
    return nullptr;
  }

  component->setProfile(profile, keys);
  component->setInstanceName(instanceName.empty() ? type + std::to_string(index) : instanceName);
  component->activateObject();
  auto* ec = new PeriodicExecutionContext(component, m_config.execRate);
  ec->activateObject();
  component->attachContext(ec);
  ec->_remove_ref();  // the component holds it now

  const std::string refused = applyStartSettings(component);
  if (!refused.empty()) {
    Logger::error(refused);
    m_startRefused = true;
    component->shutdownComponent();
    destroy(component);
    giveBack();
    return nullptr;
  }

  if (component->initialize() != RTC_OK) {
    Logger::error("cannot create \"" + type + "\": its initialisation failed");
    component->shutdownComponent();
    destroy(component);
    giveBack();
    return nullptr;
  }

  Entry entry{component, type, formatName(component->getInstanceName())};
  if (m_naming) registerName(entry, true);
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_components.push_back(entry);
  }
  writeIorFile(component);
  ec->activate();
  Logger::info("created " + component->getInstanceName() +
               (entry.bound ? " bound as " + entry.name : std::string()));
  return component;
}

std::string Manager::applyStartSettings(RTObject_impl* component) {
  const std::string instance = component->getInstanceName();
  ParameterSet& parameters = component->parameters();
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_instancesSeen.push_back(instance);
  }
  if (m_paramsFile) {
    const std::string refused =
        m_paramsFile->applyTo(parameters, instance, m_host ? instance : std::string());
    if (!refused.empty()) return "--params-file " + refused;
  }
  for (std::size_t i = 0; i < m_config.params.size(); ++i) {
    std::string name = m_config.params[i].first;
    const std::string& value = m_config.params[i].second;
    if (m_host) {
      // INSTANCE.NAME: only this component's.
      if (name.compare(0, instance.size() + 1, instance + ".") != 0) continue;
      name.erase(0, instance.size() + 1);
    }
    {
      std::lock_guard<std::mutex> lock(m_mutex);
      m_paramUsed[i] = true;
    }
    const std::string given = "--param " + m_config.params[i].first + "=" + value + ": ";
    ParameterBase* p = parameters.find(name);
    if (p == nullptr) return given + parameters.unknownReason(instance, name);
    const ParameterBase::Outcome outcome = p->assignText(value);
    if (!outcome.taken()) return given + outcome.reason;
    Logger::info(instance + ": parameter " + name + " starts as " + p->valueText());
  }
  return {};
}

std::string Manager::unusedStartSettings() {
  std::lock_guard<std::mutex> lock(m_mutex);
  std::string instances;
  for (const std::string& i : m_instancesSeen) instances += (instances.empty() ? "" : ", ") + i;
  std::string line;
  for (std::size_t i = 0; i < m_config.params.size() && line.empty(); ++i)
    if (!m_paramUsed[i])
      line = "--param " + m_config.params[i].first + "=" + m_config.params[i].second +
             ": no component of this process is named " +
             m_config.params[i].first.substr(0, m_config.params[i].first.find('.')) +
             " (it has " + instances + ")";
  if (line.empty() && m_paramsFile && m_host)
    for (const auto& [key, lineNo] : m_paramsFile->topKeys())
      if (std::find(m_instancesSeen.begin(), m_instancesSeen.end(), key) == m_instancesSeen.end()) {
        line = "--params-file " + m_paramsFile->path() + ": line " + std::to_string(lineNo) +
               ": no component of this process is named " + key + " (it has " + instances + ")";
        break;
      }
  if (!line.empty()) m_startRefused = true;
  return Logger::oneLine(line);
}

void Manager::registerName(Entry& entry, bool firstTime) {
  RTObject_ptr ref = entry.component->getObjRef();
  // The name asked for with --instance-name, when another live object
  // holds it: said with the name the component took instead.
  std::string chosenButTaken;
  for (int attempt = 0; attempt < 1000; ++attempt) {
    // The profile names the path before it is shown, so that whoever
    // finds the component there can tell its own name from a taken one.
    entry.component->setRegisteredName(entry.name);
    NamingService::BindResult result;
    try {
      result = m_naming->bindIfFree(entry.name, ref);
    } catch (const NamingError& e) {
      std::lock_guard<std::mutex> lock(m_mutex);
      if (!m_namingWarned) {
        m_namingWarned = true;
        // A naming service refused at the handshake (another authority's,
        // or one whose certificate may not serve) looks like one that does
        // not answer; the handshake's reason says which.
        const std::string tls = SecureTransport::takeHandshakeFailure();
        Logger::warning(std::string(e.what()) + (tls.empty() ? "" : " (TLS: " + tls + ")") +
                        "; " + entry.component->getInstanceName() +
                        " is not registered yet and keeps serving");
      }
      return;
    }
    if (result != NamingService::BindResult::Taken) {
      if (result == NamingService::BindResult::Replaced)
        Logger::info("replaced the stale binding of " + entry.name);
      if (!chosenButTaken.empty())
        Logger::warning("the name " + chosenButTaken + " is bound to another live object; " +
                        "registered as " + entry.name + " instead");
      entry.bound = true;
      std::lock_guard<std::mutex> lock(m_mutex);
      m_namingWarned = false;
      return;
    }
    // A live object holds the name. Before the name was ever shown, move
    // on to the next instance name; later, keep the name and try again.
    if (!firstTime || m_config.nameFormat.find("%n") == std::string::npos) {
      Logger::warning("the name " + entry.name + " is bound to another live object; " +
                      entry.component->getInstanceName() +
                      " keeps serving and takes the name once it is free");
      entry.takenReported = true;
      return;
    }
    if (attempt == 0 && !m_config.instanceName.empty() &&
        entry.component->getInstanceName() == m_config.instanceName)
      chosenButTaken = entry.name;
    int index;
    {
      std::lock_guard<std::mutex> lock(m_mutex);
      index = m_factories[entry.typeName].nextIndex++;
    }
    entry.component->setInstanceName(entry.typeName + std::to_string(index));
    entry.name = formatName(entry.component->getInstanceName());
  }
}

void Manager::namingCheckLoop() {
  pthread_setname_np(pthread_self(), "naming-check");  // as ps and /proc show it
  std::unique_lock<std::mutex> lock(m_mutex);
  while (!m_stopNaming) {
    m_changed.wait_for(lock, std::chrono::milliseconds(m_config.namingCheckMs));
    if (m_stopNaming) break;
    struct Check {
      std::string name;
      RTObject_var ref;
      bool bound;
      bool takenReported;
      std::string instance;
    };
    std::vector<Check> checks;
    for (auto& e : m_components)
      checks.push_back({e.name, ::RTC::RTObject::_duplicate(e.component->getObjRef()), e.bound,
                        e.takenReported, e.component->getInstanceName()});
    lock.unlock();
    for (auto& c : checks) {
      // A component that deleteComponent() took off the list meanwhile is
      // left alone: binding its name again would outlive it.
      std::lock_guard<std::mutex> naming(m_namingMutex);
      {
        std::lock_guard<std::mutex> relock(m_mutex);
        if (std::none_of(m_components.begin(), m_components.end(), [&c](const Entry& e) {
              return e.name == c.name && e.component->getObjRef()->_is_equivalent(c.ref);
            }))
          continue;
      }
      bool ours = false;
      try {
        CORBA::Object_var current = m_naming->resolve(c.name);
        ours = current->_is_equivalent(c.ref);
      } catch (const NamingError&) {
      } catch (const CORBA::SystemException&) {
      }
      if (ours) continue;
      bool bound = false;
      bool taken = false;
      try {
        const auto result = m_naming->bindIfFree(c.name, c.ref);
        bound = result != NamingService::BindResult::Taken;
        taken = !bound;
        if (bound) Logger::info("registered " + c.name + " again");
      } catch (const NamingError&) {
      }
      // Another live object at our name: whoever looks the name up reaches
      // it instead of us (a decoy, or a second process given the same
      // name). Said once when it happens, again only after a recovery.
      if (taken && !c.takenReported)
        Logger::warning("the name " + c.name + " is bound to another live object; " + c.instance +
                        " keeps serving and takes the name back once it is free");
      else if (taken)
        Logger::info("the name " + c.name + " is still bound to another live object");
      std::lock_guard<std::mutex> relock(m_mutex);
      for (auto& e : m_components)
        if (e.name == c.name && e.component->getObjRef()->_is_equivalent(c.ref)) {
          e.bound = bound;
          if (taken || bound) e.takenReported = taken;
        }
    }
    lock.lock();
  }
}

std::string Manager::boundName(RTObject_impl* component) {
  std::lock_guard<std::mutex> lock(m_mutex);
  for (auto& e : m_components)
    if (e.component == component) return e.bound ? e.name : std::string();
  return {};
}

void Manager::writeIorFile(RTObject_impl* component) {
  if (m_config.iorFile.empty()) return;
  try {
    CORBA::String_var ior = m_orb->object_to_string(component->getObjRef());
    std::ofstream out(m_config.iorFile, std::ios::trunc);
    out << ior.in() << '\n';
    if (!out) throw std::runtime_error("write failed");
  } catch (const std::exception&) {
    Logger::warning("cannot write the object reference to " + m_config.iorFile);
  }
}

void Manager::deleteComponent(RTObject_impl* component) {
  if (component == nullptr) return;
  Entry entry{nullptr, "", ""};
  FactoryDeleteFunc destroy = nullptr;
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    auto it = std::find_if(m_components.begin(), m_components.end(),
                           [component](const Entry& e) { return e.component == component; });
    if (it == m_components.end()) return;
    entry = *it;
    m_components.erase(it);
    auto f = m_factories.find(entry.typeName);
    if (f != m_factories.end()) destroy = f->second.destroy;
  }
  if (m_naming && entry.bound) {
    // After any check of the naming thread that still saw the component.
    std::lock_guard<std::mutex> naming(m_namingMutex);
    try {
      // Only our own binding: the name may have passed to another process.
      CORBA::Object_var current = m_naming->resolve(entry.name);
      if (current->_is_equivalent(component->getObjRef())) m_naming->unbind(entry.name);
    } catch (const NamingError&) {
    } catch (const CORBA::SystemException&) {
    }
  }
  const std::string name = component->getInstanceName();
  component->shutdownComponent();
  if (destroy != nullptr) destroy(component);
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    auto f = m_factories.find(entry.typeName);
    if (f != m_factories.end()) --f->second.live;
  }
  Logger::info("deleted " + name);
}

void Manager::requestDelete(RTObject_impl* component) {
  std::lock_guard<std::mutex> lock(m_mutex);
  m_pendingDelete.push_back(component);
  wakeMain();
}

void Manager::terminate() {
  m_terminate = true;
  wakeMain();
}

void Manager::processDeleteRequests() {
  std::vector<RTObject_impl*> pending;
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    pending.swap(m_pendingDelete);
  }
  if (pending.empty()) return;
  for (RTObject_impl* c : pending) deleteComponent(c);
  std::lock_guard<std::mutex> lock(m_mutex);
  if (m_components.empty()) m_terminate = true;
}

std::vector<RTObject_impl*> Manager::getComponents() {
  std::lock_guard<std::mutex> lock(m_mutex);
  std::vector<RTObject_impl*> out;
  for (auto& e : m_components) out.push_back(e.component);
  return out;
}

void Manager::runManager(bool noBlocking) {
  if (noBlocking || m_shutDown) return;
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGINT);
  sigaddset(&set, SIGTERM);
  // The main thread sleeps until there is something to do: a shutdown
  // signal (read from a signalfd, the signals being blocked in every
  // thread) or a request from another thread (the eventfd that
  // requestDelete() and terminate() write). Both keep what happened until
  // it is read, so nothing sent before the poll() is missed.
  const int signalFd = m_wakeFd >= 0 ? ::signalfd(-1, &set, SFD_CLOEXEC | SFD_NONBLOCK) : -1;
  while (!m_terminate) {
    processDeleteRequests();
    if (m_terminate) break;
    int sig = 0;
    if (signalFd >= 0) {
      pollfd fds[2] = {{signalFd, POLLIN, 0}, {m_wakeFd, POLLIN, 0}};
      if (::poll(fds, 2, -1) < 0) continue;  // EINTR
      if (fds[1].revents != 0) {
        std::uint64_t count = 0;
        [[maybe_unused]] const ssize_t n = ::read(m_wakeFd, &count, sizeof count);
      }
      signalfd_siginfo info{};
      if (fds[0].revents != 0 && ::read(signalFd, &info, sizeof info) == sizeof info)
        sig = static_cast<int>(info.ssi_signo);
    } else {
      // No descriptors to be had: look for signals and requests in turn.
      timespec wait{0, 50 * 1000 * 1000};
      sig = sigtimedwait(&set, nullptr, &wait);
    }
    if (sig == SIGINT || sig == SIGTERM) {
      Logger::info(sig == SIGINT ? "SIGINT: shutting down" : "SIGTERM: shutting down");
      break;
    }
  }
  if (signalFd >= 0) ::close(signalFd);
  shutdown();
}

void Manager::shutdown() {
  if (m_shutDown) return;
  m_shutDown = true;
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_stopNaming = true;
    m_changed.notify_all();
  }
  if (m_namingThread.joinable()) m_namingThread.join();

  std::vector<RTObject_impl*> components = getComponents();
  for (auto it = components.rbegin(); it != components.rend(); ++it) deleteComponent(*it);
  std::fflush(stdout);

  try {
    m_orb->destroy();
  } catch (const CORBA::Exception&) {
  }
  // The ORB's final clean-up runs after main(); it must not reach the
  // runtime's logger then.
  omniORB::setLogFunction(nullptr);
  Logger::info("shut down");
}

}  // namespace RTC
