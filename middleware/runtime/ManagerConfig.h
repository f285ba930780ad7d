#ifndef TAVRIN_MIDDLEWARE_MANAGERCONFIG_H
#define TAVRIN_MIDDLEWARE_MANAGERCONFIG_H

#include "middleware/base/InternalHeader.h"

#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "middleware/base/Logger.h"

namespace RTC {

// A command line the manager cannot run with; the message is one line that
// names the option and what is wrong with it. The user's own text may be
// part of it: control characters in it are shown as "\xNN", so that it
// stays one line.
class ConfigError : public std::runtime_error {
 public:
  explicit ConfigError(const std::string& message)
      : std::runtime_error(Logger::oneLine(message)) {}
};

// Settings of one process, from its command line.
struct ManagerConfig {
  // "HOST[:PORT]" of the naming service: --naming, else the environment
  // variable TAVRIN_NAMING; empty: the ORB's NameService initial
  // reference, else localhost:2809.
  std::string naming;
  // Instance name of the first component created (instead of the type's
  // name and a number). Letters, digits, '_' and '-'. Default: none.
  std::string instanceName;
  // Register components in the naming service at all. Default: true.
  bool useNaming = true;
  // Name a component is bound under: %n instance name, %h host name, %p
  // process id; '/' separates naming contexts. Default: "%n.rtc".
  std::string nameFormat = "%n.rtc";
  // ORB endpoint to listen on. Default: loopback only, any free port, so
  // nothing is reachable from other hosts unless asked for.
  std::string endpoint = "giop:tcp:127.0.0.1:";
  // File to write the component's object reference to. Default: none.
  std::string iorFile;
  // Rate of the execution context's periodic step, in Hz. Default: 100.
  double execRate = 100.0;
  // Longest wait for a remote call (a push to a peer, a naming lookup), in
  // milliseconds; a peer that hangs costs at most this. Default: 1000.
  long callTimeoutMs = 1000;
  // Largest GIOP message accepted or sent, in bytes. Default: 1 MiB, far
  // above what a sample or a profile needs.
  long maxMessageSize = 1 << 20;
  // Most ORB threads serving requests at once. Default: 32.
  long maxThreads = 32;
  // Interval of the naming check that registers the component again after
  // the naming service restarts, in milliseconds. Default: 2000.
  long namingCheckMs = 2000;
  // Mutual TLS: the keystore directory and the identity in it the process
  // runs as (--security DIR --identity NAME). Both or neither; empty: plain
  // TCP, as without them.
  std::string securityDir;
  std::string identity;
  // Start values of the components' parameters: each --param NAME=VALUE
  // in the order given (INSTANCE.NAME=VALUE where the process hosts
  // several), split at the first '='; they override --params-file's.
  std::vector<std::pair<std::string, std::string>> params;
  // --params-file FILE.yaml: a map of parameter names to values.
  std::string paramsFile;
  // Report on standard error what the runtime does. Default: false.
  bool verbose = false;
  // -ORB... options, handed to the ORB unchanged and in order.
  std::vector<std::string> orbArgs;
  // --help was given; `helpText` holds the usage.
  bool helpRequested = false;
  std::string helpText;

  // Reads a command line. Throws ConfigError for an unknown option or a bad
  // value. The first element is the program name.
  static ManagerConfig parse(int argc, char** argv);
};

}  // namespace RTC

#endif
