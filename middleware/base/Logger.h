#ifndef TAVRIN_MIDDLEWARE_LOGGER_H
#define TAVRIN_MIDDLEWARE_LOGGER_H

#include "middleware/base/InternalHeader.h"

#include <string>

namespace RTC {

// The runtime's reports on standard error. Warnings and errors always show;
// informational lines only when verbose. Each report is one whole line, even
// when several threads report at once.
class Logger {
 public:
  static void setVerbose(bool verbose);
  static bool verbose();
  static void setProgram(const std::string& name);

  static void info(const std::string& message);
  static void warning(const std::string& message);
  static void error(const std::string& message);

  // `text` with control characters shown as "\xNN": text that came from
  // outside (a command line, a caller's operation name) keeps a report to
  // one line.
  static std::string oneLine(const std::string& text);
};

}  // namespace RTC

#endif
