#ifndef TAVRIN_TOOLS_FLOWCTL_DASHBOARDCOMMAND_H
#define TAVRIN_TOOLS_FLOWCTL_DASHBOARDCOMMAND_H

#include <chrono>
#include <memory>
#include <mutex>
#include <string>

#include <nlohmann/json.hpp>

#include "tools/flowctl/dashboard/ConnectionRates.h"
#include "tools/flowctl/dashboard/DashboardScope.h"
#include "tools/flowctl/dashboard/EventStream.h"
#include "tools/flowctl/system/GraphRenderer.h"
#include "tools/flowctl/client/Session.h"
#include "tools/flowctl/dashboard/DashboardRecorder.h"
#include "tools/flowctl/dashboard/SystemSnapshot.h"

namespace flowctl {

// `flowctl dashboard [--listen HOST:PORT] [--allow-control] [--token T]`:
// serves a page that shows the running system live: the graph `flowctl
// graph` draws, each component's lifecycle state, each connection's rate
// and health, and a plot of any out-port clicked. The tool looks at the
// system every --period ms and pushes what changed to the open pages as
// server-sent events. Read-only on loopback without a token; any other
// address or --allow-control takes one (printed at start unless given).
// Runs until Ctrl-C.
//
// Threads: the main thread looks at the system; the HTTP server's I/O
// thread serves pages and streams, its workers plots and controls. All of
// them use the session under one lock.
class DashboardCommand {
 public:
  struct Options {
    std::string listen = "127.0.0.1:8765";
    std::string token;  // "" to generate one when needed
    bool allowControl = false;
    long periodMs = 1000;
    std::string recordDir = ".";  // where the record button's files go
    // The address the page gives for Foxglove (`flowctl foxglove`'s).
    std::string foxglove = "127.0.0.1:8766";
  };

  explicit DashboardCommand(const Options& options) : m_options(options) {}

  int run(Session& session);

  // HOST and PORT of "HOST:PORT" ("[::1]:8765" for IPv6). Throws ToolError
  // (usage).
  static std::pair<std::string, int> splitListen(const std::string& listen);

 private:
  std::string chooseToken(const std::string& host) const;
  void announce(const std::string& host, int port, const std::string& token) const;
  // One look at the system, published when it differs from the last.
  // `scope` takes its components and ports.
  void look(Session& session, std::mutex& lock, EventStream& stream, DashboardScope& scope,
            const DashboardRecorder& recorder);
  // How long a look waits for a component: half the period, within
  // 250 ms to 1 s.
  std::chrono::milliseconds lookTimeout() const;

  Options m_options;
  ConnectionRates m_rates;
  GraphRenderer m_renderer;
  std::unique_ptr<SystemSnapshot> m_last;  // the look before, for what it remembers
  std::string m_structure;
  std::string m_dot;
  std::string m_published;
  std::string m_foxgloveUrl;  // the address the page shows for Foxglove
};

}  // namespace flowctl

#endif
