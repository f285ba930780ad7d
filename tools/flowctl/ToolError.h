#ifndef TAVRIN_TOOLS_FLOWCTL_TOOLERROR_H
#define TAVRIN_TOOLS_FLOWCTL_TOOLERROR_H

#include <stdexcept>
#include <string>

namespace flowctl {

// A failure to show the user as one line, carrying the exit status that the
// tool ends with. Usage errors are those the command line alone shows (an
// unknown option, a malformed value or address); every other failure (the
// remote side refusing, a component that is not there, a service that does
// not answer) ends with status 1.
class ToolError : public std::runtime_error {
 public:
  enum Status { kFailed = 1, kUsage = 2 };

  ToolError(Status status, const std::string& message)
      : std::runtime_error(message), m_status(status) {}

  static ToolError usage(const std::string& message) { return ToolError(kUsage, message); }
  static ToolError failed(const std::string& message) { return ToolError(kFailed, message); }

  int status() const { return m_status; }

 private:
  Status m_status;
};

}  // namespace flowctl

#endif
