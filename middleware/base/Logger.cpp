/*
 * Builds each report as a single line of program name, level and message for standard error. The
 * verbose flag is atomic, while the program name is a string and needs the mutex.
 */
#include "middleware/base/Logger.h"

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <mutex>

namespace RTC {

namespace {
std::atomic<bool> g_verbose{false};
std::mutex g_programMutex;
// Until the manager names it from the command line: the name it was run by.
std::string g_program = program_invocation_short_name;

void emit(const char* level, const std::string& message) {
  std::string program;
  {
    // Copies the name so that the lock isn't held during output, which may block.
    std::lock_guard<std::mutex> lock(g_programMutex);
    program = g_program;
  }
  const std::string line = program + ": " + level + message + "\n";
  std::fputs(line.c_str(), stderr);  // one stdio call: the line stays whole
}
}  // namespace

void Logger::setVerbose(bool verbose) { g_verbose = verbose; }
bool Logger::verbose() { return g_verbose; }

void Logger::setProgram(const std::string& name) {
  std::lock_guard<std::mutex> lock(g_programMutex);
  g_program = name;
}

void Logger::info(const std::string& message) {
  if (g_verbose) emit("", message);
}
void Logger::warning(const std::string& message) { emit("warning: ", message); }
void Logger::error(const std::string& message) { emit("error: ", message); }

std::string Logger::oneLine(const std::string& text) {
  static const char hex[] = "0123456789abcdef";
  std::string out;
  for (unsigned char c : text) {
    // A newline, 0x0a, becomes the four characters \x0a: the high half picks '0', the low half
    // 'a'. Since c is unsigned, bytes from 0x80 up don't count as below 0x20, and UTF-8 text
    // passes unchanged.
    if (c < 0x20 || c == 0x7f) {
      out += "\\x";
      out += hex[c >> 4];
      out += hex[c & 0xf];
    } else {
      out += static_cast<char>(c);
    }
  }
  return out;
}

}  // namespace RTC
