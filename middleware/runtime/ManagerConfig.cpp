#include "middleware/runtime/ManagerConfig.h"

#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdlib>

#include <CLI/CLI.hpp>

#include "middleware/naming/NamingService.h"
#include "middleware/security/SecureTransport.h"
#include "middleware/runtime/ParameterText.h"

namespace RTC {

namespace {

// ORB options have the form "-ORBname value" and are not ours to check:
// they go to `orbArgs`; the rest is returned.
std::vector<std::string> splitOrbOptions(int argc, char** argv, std::vector<std::string>& orbArgs) {
  std::vector<std::string> ours;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i] != nullptr ? argv[i] : "";
    if (arg.rfind("-ORB", 0) == 0) {
      orbArgs.push_back(arg);
      if (i + 1 >= argc) throw ConfigError("option " + arg + " needs a value");
      orbArgs.push_back(argv[++i]);
    } else {
      ours.push_back(arg);
    }
  }
  return ours;
}

// Declares the command line's options, bound to `config`'s fields and
// `noNaming`. Returns --instance-name's option, whose count tells whether
// it was given.
CLI::Option* addOptions(CLI::App& app, ManagerConfig& config, bool& noNaming,
                        std::vector<std::string>& params) {
  app.set_help_flag("-h,--help", "Show this help and exit");
  app.add_option("--naming", config.naming, "Naming service as HOST[:PORT]")
      ->type_name("HOST[:PORT]");
  // A flag bound to a bool: a value given to it ("--no-naming=x") that is
  // no boolean is a parse error, where a flag with a callback would throw
  // out of the parser.
  app.add_flag("--no-naming", noNaming, "Do not register in a naming service");
  app.add_option("--name-format", config.nameFormat,
                 "Name to bind: %n instance, %h host, %p pid; '/' makes contexts")
      ->capture_default_str();
  app.add_option("--endpoint", config.endpoint,
                 "ORB endpoint to listen on (default: loopback only)")
      ->capture_default_str();
  CLI::Option* instanceOption = app.add_option("--instance-name", config.instanceName,
                 "Instance name of the first component (default: TYPE0)");
  app.add_option("--ior-file", config.iorFile, "Write the component's IOR to this file");
  app.add_option("--exec-rate", config.execRate, "Execution context rate in Hz")
      ->capture_default_str();
  app.add_option("--call-timeout", config.callTimeoutMs,
                 "Longest wait for a remote call, in ms")
      ->capture_default_str();
  app.add_option("--max-message-size", config.maxMessageSize,
                 "Largest GIOP message accepted, in bytes")
      ->capture_default_str();
  app.add_option("--max-threads", config.maxThreads,
                 "Connections served by a thread each; the rest share a pool of as many")
      ->capture_default_str();
  app.add_option("--naming-check", config.namingCheckMs,
                 "Interval of the naming re-registration check, in ms")
      ->capture_default_str();
  app.add_option("--security", config.securityDir,
                 "Keystore directory: TLS only, peers need certificates from its authority")
      ->type_name("DIR");
  app.add_option("--identity", config.identity, "Identity in the keystore this process runs as")
      ->type_name("NAME");
  app.add_option("--param", params, "Start value of a parameter (repeatable)")
      ->type_name("NAME=VALUE")
      ->expected(1)
      ->multi_option_policy(CLI::MultiOptionPolicy::TakeAll);
  app.add_option("--params-file", config.paramsFile,
                 "Start values of parameters: a YAML map of names to values")
      ->type_name("FILE.yaml");
  app.add_flag("-v,--verbose", config.verbose, "Report what the runtime does on stderr");
  app.footer("Options starting with -ORB are passed to the ORB.");
  return instanceOption;
}

void checkNumbers(const ManagerConfig& config) {
  if (!(config.execRate > 0) || !std::isfinite(config.execRate) || config.execRate > 1e6)
    throw ConfigError("--exec-rate: must be a positive rate of at most 1000000 Hz");
  // The ORB holds its settings in 32-bit fields, where a larger value would
  // wrap round unnoticed (a call time-out of 2^32 ms becomes no time-out at
  // all); the naming check's wait overflows the clock long before its limit.
  constexpr long kMax32 = 2147483647;
  if (config.callTimeoutMs <= 0 || config.callTimeoutMs > kMax32)
    throw ConfigError("--call-timeout: must be a positive number of milliseconds up to 2147483647");
  if (config.maxMessageSize < 8192 || config.maxMessageSize > kMax32)
    throw ConfigError("--max-message-size: must be from 8192 to 2147483647 bytes");
  if (config.maxThreads < 2 || config.maxThreads > kMax32)
    throw ConfigError("--max-threads: must be from 2 to 2147483647");
  if (config.namingCheckMs <= 0 || config.namingCheckMs > kMax32)
    throw ConfigError("--naming-check: must be a positive number of milliseconds up to 2147483647");
}

void checkNames(const ManagerConfig& config, bool instanceGiven) {
  if (config.nameFormat.empty()) throw ConfigError("--name-format: must not be empty");
  if (config.endpoint.empty()) throw ConfigError("--endpoint: must not be empty");
  if (instanceGiven && config.instanceName.empty())
    throw ConfigError("--instance-name: must not be empty");
  if (!config.instanceName.empty()) {
    // The name becomes part of naming-service paths ('/', '.') and of
    // port names ("NAME.in"): plain characters only.
    for (unsigned char c : config.instanceName)
      if (!std::isalnum(c) && c != '_' && c != '-')
        throw ConfigError("--instance-name: \"" + config.instanceName +
                          "\" may hold only letters, digits, '_' and '-'");
    if (config.instanceName.size() > 255)
      throw ConfigError("--instance-name: longer than 255 characters");
  }
}

// Each --param as NAME=VALUE, split at the first '='.
void splitParams(ManagerConfig& config, const std::vector<std::string>& params) {
  for (const std::string& given : params) {
    const std::size_t eq = given.find('=');
    if (eq == std::string::npos)
      throw ConfigError("--param " + given + ": expected NAME=VALUE");
    const std::string name = given.substr(0, eq);
    if (!ParameterText::validName(name))
      throw ConfigError("--param " + given + ": a parameter name holds only letters, digits, '_' and '.'");
    config.params.emplace_back(name, given.substr(eq + 1));
  }
}

// --security and --identity go together; with them every endpoint is TLS.
void applySecurity(ManagerConfig& config) {
  if (config.securityDir.empty() != config.identity.empty())
    throw ConfigError(config.identity.empty() ? "--security: needs --identity NAME as well"
                                              : "--identity: needs --security DIR as well");
  if (config.securityDir.empty()) return;
  // A plain endpoint becomes the TLS one on the same host and port.
  const std::string tls = SecureTransport::tlsEndpoint(config.endpoint);
  if (tls.empty())
    throw ConfigError("--endpoint: with --security it must be giop:ssl:HOST:PORT (or giop:tcp:, served as TLS)");
  config.endpoint = tls;
  for (std::size_t i = 0; i + 1 < config.orbArgs.size(); i += 2)
    if ((config.orbArgs[i] == "-ORBendPoint" || config.orbArgs[i] == "-ORBendPointPublish" ||
         config.orbArgs[i] == "-ORBendPointNoListen") &&
        config.orbArgs[i + 1].rfind("giop:ssl:", 0) != 0)
      throw ConfigError(config.orbArgs[i] + ": with --security only giop:ssl: endpoints are allowed");
}

// The naming service: --naming, else TAVRIN_NAMING; checked as an address.
void resolveNaming(ManagerConfig& config) {
  const char* fromEnvironment = std::getenv("TAVRIN_NAMING");
  std::string namingSource = "--naming";
  if (config.naming.empty() && fromEnvironment != nullptr && *fromEnvironment != '\0') {
    config.naming = fromEnvironment;
    namingSource = "TAVRIN_NAMING";
  }
  if (!config.naming.empty()) {
    try {
      NamingService::corbalocFor(config.naming);
    } catch (const NamingError& e) {
      throw ConfigError(namingSource + ": " + e.what());
    }
  }
}

}  // namespace

ManagerConfig ManagerConfig::parse(int argc, char** argv) {
  ManagerConfig config;
  const std::string program =
      argc > 0 && argv[0] != nullptr ? argv[0] : program_invocation_short_name;
  const std::vector<std::string> ours = splitOrbOptions(argc, argv, config.orbArgs);

  CLI::App app{"Runs data-flow components and serves their ports to peers.", program};
  bool noNaming = false;
  std::vector<std::string> params;
  const CLI::Option* instanceOption = addOptions(app, config, noNaming, params);
  std::vector<std::string> reversed(ours.rbegin(), ours.rend());
  try {
    app.parse(reversed);
  } catch (const CLI::CallForHelp&) {
    config.helpRequested = true;
    config.helpText = app.help();
    return config;
  } catch (const CLI::ParseError& e) {
    throw ConfigError(e.what());
  }

  if (noNaming) config.useNaming = false;
  splitParams(config, params);
  checkNumbers(config);
  checkNames(config, instanceOption->count() > 0);
  applySecurity(config);
  resolveNaming(config);
  return config;
}

}  // namespace RTC
