#ifndef TAVRIN_TOOLS_FLOWCTL_PORTPLOTFEED_H
#define TAVRIN_TOOLS_FLOWCTL_PORTPLOTFEED_H

#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <thread>

#include "tools/flowctl/values/DynamicCodec.h"
#include "tools/flowctl/dashboard/EventStream.h"
#include "tools/flowctl/client/LocalInPort.h"
#include "tools/flowctl/client/PortConnection.h"
#include "tools/flowctl/client/Session.h"

namespace flowctl {

// The samples of one out-port for the page's plot: the port pushes every
// sample into the tool's own in-port in batches where it serves them,
// dropping (and counting) the oldest when the feed falls a whole queue
// behind, so the writer only queues a copy and never waits for the page;
// a port without batches pushes over a Periodic connection at kRate Hz,
// which hands over only the newest sample of each period. Each batch of
// samples goes out on stream() as
// {"port":ADDRESS,"samples":[{"t":WALL_SECONDS,"v":JSON}]} (JSON as `echo
// --format json` prints it), at most kRate events a second, so that one
// page stream can carry the samples of many ports.
//
// Threads: construct and stop() with the session's lock held; the feed's
// own thread decodes and publishes, touching no session.
class PortPlotFeed {
 public:
  static constexpr double kRate = 30;

  // Connects to the out-port at `address`; `wake` is the stream's wake
  // function (EventStream::setWake), set before the first sample. Throws
  // ToolError.
  PortPlotFeed(Session& session, const std::string& address, std::function<void()> wake = {});
  ~PortPlotFeed();

  PortPlotFeed(const PortPlotFeed&) = delete;
  PortPlotFeed& operator=(const PortPlotFeed&) = delete;

  EventStream& stream() { return m_stream; }
  // {"port","type","typeText"} for the page's first message.
  std::string description() const;

  // Ends the thread and the connection; idempotent.
  void stop();
  // As stop(), and the page is told why: the stream's last event is
  // "plot-end" {"port","message":note}.
  void end(const std::string& note);

 private:
  void run();

  std::string m_address;
  std::string m_typeName;
  std::string m_typeText;
  DynamicCodec m_codec;
  EventStream m_stream;
  std::unique_ptr<LocalInPort> m_local;
  std::unique_ptr<PortConnection> m_connection;
  std::atomic<bool> m_stopping{false};
  std::thread m_thread;
};

}  // namespace flowctl

#endif
