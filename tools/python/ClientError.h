#ifndef TAVRIN_TOOLS_PYTHON_CLIENTERROR_H
#define TAVRIN_TOOLS_PYTHON_CLIENTERROR_H

#include <stdexcept>
#include <string>

namespace tavrin::python {

// A failure of a Client call: flowctl's one line for it and flowctl's
// exit status (1 failed, 2 bad usage).
class ClientError : public std::runtime_error {
 public:
  ClientError(const std::string& message, int status) : std::runtime_error(message), m_status(status) {}
  int status() const { return m_status; }

 private:
  int m_status;
};

}  // namespace tavrin::python

#endif
