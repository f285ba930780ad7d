#ifndef TAVRIN_TOOLS_FLOWCTL_SAMPLEMONITOR_H
#define TAVRIN_TOOLS_FLOWCTL_SAMPLEMONITOR_H

#include <cstddef>
#include <functional>
#include <optional>
#include <string>

#include <omniORB4/CORBA.h>

#include "tools/flowctl/client/PortHandle.h"
#include "tools/flowctl/client/SampleSink.h"
#include "tools/flowctl/client/Session.h"

namespace flowctl {

// What hz, bw and delay share: an out-port connected to push into the tool's
// own in-port, every sample handed to the command as it is taken, and a
// report line printed once a second until --reports or Ctrl-C. A source
// that goes away or ends the connection ends the run with status 1 (see
// SourceWatch).
//
// Threads: main thread only.
class SampleMonitor {
 public:
  struct Options {
    std::string address;
    std::optional<std::size_t> reports;  // stop after this many; none: until Ctrl-C
    std::string subscription;  // "batch", "flush", "new", "periodic"; "" as the port serves
    std::string command;                 // "hz", "bw", "delay": names the connection and messages
    // What the command does to each sample, for the closing notes on
    // samples it could not take: "did not <verb> N values", "were not <done>".
    std::string verb = "measure";
    std::string done = "measured";
  };

  // Finds the port, which must be an out-port. Throws ToolError.
  SampleMonitor(Session& session, const Options& options);

  // The port's sample type (TimedLong when its profile names none), or nil
  // when it names a type without publishing its TypeCode.
  CORBA::TypeCode_ptr type() const { return m_type.in(); }
  const std::string& typeName() const { return m_typeName; }
  const std::string& label() const { return m_port.label; }

  // Prints `header` (unless empty), then calls `sample` for each arrival
  // and prints `report(fresh)` every second, fresh being the samples since
  // the last report. Returns the exit status.
  int run(const std::string& header, const std::function<void(const SampleSink::Arrival&)>& sample,
          const std::function<std::string(std::size_t fresh)>& report);

 private:
  Session& m_session;
  Options m_options;
  PortHandle m_port;
  CORBA::TypeCode_var m_type;
  std::string m_typeName;
};

}  // namespace flowctl

#endif
