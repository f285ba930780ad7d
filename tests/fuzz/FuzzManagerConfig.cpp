// The component's command line: the bytes, split at NUL, are the arguments
// after the program name. Parsing either throws ConfigError (shown as one
// line) or gives settings the runtime can use as they are.

#include <cstdint>
#include <string>
#include <vector>

#include "middleware/runtime/ManagerConfig.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::vector<std::string> args{"TavrinComp"};
  std::string current;
  for (std::size_t i = 0; i < size && args.size() < 64; ++i) {
    if (data[i] == 0) {
      args.push_back(current);
      current.clear();
    } else {
      current += static_cast<char>(data[i]);
    }
  }
  if (!current.empty()) args.push_back(current);
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);

  RTC::ManagerConfig config;
  try {
    config = RTC::ManagerConfig::parse(static_cast<int>(args.size()), argv.data());
  } catch (const RTC::ConfigError& e) {
    const std::string message = e.what();
    if (message.empty() || message.find('\n') != std::string::npos) __builtin_trap();
    return 0;
  }
  if (config.helpRequested) {
    if (config.helpText.empty()) __builtin_trap();
    return 0;
  }
  // What reaches the ORB fits its 32-bit settings and makes sense.
  constexpr long kMax32 = 2147483647;
  if (config.callTimeoutMs <= 0 || config.callTimeoutMs > kMax32) __builtin_trap();
  if (config.maxMessageSize < 8192 || config.maxMessageSize > kMax32) __builtin_trap();
  if (config.maxThreads < 2 || config.maxThreads > kMax32) __builtin_trap();
  if (config.namingCheckMs <= 0 || config.namingCheckMs > kMax32) __builtin_trap();
  if (!(config.execRate > 0) || config.execRate > 1e6) __builtin_trap();
  if (config.endpoint.empty() || config.nameFormat.empty()) __builtin_trap();
  if (config.orbArgs.size() % 2 != 0) __builtin_trap();
  for (std::size_t i = 0; i < config.orbArgs.size(); i += 2)
    if (config.orbArgs[i].rfind("-ORB", 0) != 0) __builtin_trap();
  return 0;
}
