#ifndef TAVRIN_TOOLS_PYTHON_ECHOFEED_H
#define TAVRIN_TOOLS_PYTHON_ECHOFEED_H

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include <omniORB4/CORBA.h>

namespace tavrin::python {

// The samples an out-port pushes to a Client's echo(): flowctl echo's own
// in-port, connection and watch on the source, kept open between takes.
//
// Threads: one caller at a time, without the interpreter lock.
class EchoFeed {
 public:
  virtual ~EchoFeed() = default;

  // The port's sample type (nil: each value has its own).
  virtual CORBA::TypeCode_ptr type() const = 0;
  // "Tavrin0.rtc:out", as the user named it.
  virtual const std::string& label() const = 0;
  // What arrived, waiting up to `limit` for the first. Throws ClientError
  // with flowctl's line once the source has gone or ended the connection.
  virtual std::vector<CORBA::Any> take(std::chrono::milliseconds limit) = 0;
  // Ends the connection (flowctl echo's end); again is nothing.
  virtual void close() = 0;
};

}  // namespace tavrin::python

#endif
