#include "tools/flowctl/dashboard/DashboardCommand.h"

#include <algorithm>
#include <chrono>
#include <iostream>
#include <thread>

#include <omniORB4/CORBA.h>

#include "tools/flowctl/dashboard/DashboardAccess.h"
#include "tools/flowctl/dashboard/DashboardControl.h"
#include "tools/flowctl/dashboard/DashboardServer.h"
#include "tools/flowctl/client/PeerDirectory.h"
#include "tools/flowctl/dashboard/PlotFeedPool.h"
#include "tools/flowctl/system/SnapshotGraph.h"
#include "tools/flowctl/client/StopSignal.h"
#include "tools/flowctl/dashboard/SystemSnapshot.h"

namespace flowctl {

std::pair<std::string, int> DashboardCommand::splitListen(const std::string& listen) {
  const auto colon = listen.rfind(':');
  if (colon == std::string::npos || colon == 0 || colon + 1 == listen.size())
    throw ToolError::usage("--listen: '" + listen + "' is not HOST:PORT");
  std::string host = listen.substr(0, colon);
  if (host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
  const std::string portText = listen.substr(colon + 1);
  if (portText.find_first_not_of("0123456789") != std::string::npos || portText.size() > 5 ||
      std::stoi(portText) < 1 || std::stoi(portText) > 65535)
    throw ToolError::usage("--listen: '" + portText + "' is not a port (1-65535)");
  return {host, std::stoi(portText)};
}

std::string DashboardCommand::chooseToken(const std::string& host) const {
  const std::string& given = m_options.token;
  if (!given.empty()) {
    if (given.size() < 16 ||
        given.find_first_not_of("0123456789abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ-_.~") !=
            std::string::npos)
      throw ToolError::usage("--token: at least 16 letters, digits or -_.~");
    return given;
  }
  if (!DashboardAccess::tokenRequired(host, m_options.allowControl)) return "";
  return DashboardAccess::generateToken();
}

void DashboardCommand::announce(const std::string& host, int port, const std::string& token) const {
  const std::string base = "http://" + (host.find(':') != std::string::npos ? "[" + host + "]" : host) +
                           ":" + std::to_string(port) + "/";
  std::string line = "flowctl: dashboard on " + base;
  line += m_options.allowControl ? " (controls on)" : " (read-only)";
  // A token the user gave is theirs already; only a generated one is shown.
  if (!token.empty() && m_options.token.empty()) line += ", open " + base + "?token=" + token;
  else if (!token.empty()) line += ", with the token given";
  std::cerr << line << std::endl;
}

void DashboardCommand::look(Session& session, std::mutex& lock, EventStream& stream, DashboardScope& scope,
                            const DashboardRecorder& recorder) {
  const double at =
      std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
  nlohmann::json message;
  SystemSnapshot::Bindings bound;
  {
    // Only the naming service is asked under the lock; the components are
    // asked by the snapshot's own threads, so a hung one holds no plot and
    // no control.
    std::lock_guard<std::mutex> guard(lock);
    bound = PeerDirectory(session).bindings();
  }
  // The first look has nothing to remember a slow component by: it gives
  // each the session's time-out, once, so that the page starts whole.
  const auto timeout = m_last ? lookTimeout() : std::chrono::milliseconds(session.options().timeoutMs);
  auto snapshot = std::make_unique<SystemSnapshot>(SystemSnapshot::take(bound, m_last.get(), timeout));
  const std::string structure = snapshot->structure();
  if (structure != m_structure || m_dot.empty()) {
    m_dot = SnapshotGraph::dot(snapshot->json());
    m_structure = structure;
  }
  message = snapshot->json();
  message["error"] = nullptr;
  m_last = std::move(snapshot);
  scope.update(message);
  m_rates.annotate(message["connections"], ConnectionRates::Clock::now());
  const std::string& svg = m_renderer.svg(m_dot);
  message["control"] = m_options.allowControl;
  message["recording"] = recorder.status();
  message["foxglove"] = m_foxgloveUrl;
  message["svg"] = svg;
  message["at"] = at;
  const std::string text = message.dump();
  if (text == m_published) return;
  m_published = text;
  stream.publish("snapshot", text);
}

std::chrono::milliseconds DashboardCommand::lookTimeout() const {
  return std::clamp(std::chrono::milliseconds(m_options.periodMs / 2), std::chrono::milliseconds(250),
                    std::chrono::milliseconds(1000));
}

int DashboardCommand::run(Session& session) {
  const auto [host, port] = splitListen(m_options.listen);
  const std::string token = chooseToken(host);
  const DashboardAccess access(host, port, token);
  StopSignal stop;
  std::mutex lock;
  EventStream system(4);
  PlotFeedPool plots(session, lock);
  DashboardScope scope;
  DashboardRecorder recorder(m_options.recordDir);
  DashboardControl control(session, lock, scope, recorder);
  const auto [foxgloveHost, foxglovePort] = splitListen(m_options.foxglove);
  m_foxgloveUrl = "ws://" +
                  (foxgloveHost.find(':') != std::string::npos ? "[" + foxgloveHost + "]" : foxgloveHost) +
                  ":" + std::to_string(foxglovePort);
  DashboardServer server({host, port, m_options.allowControl}, access, system, plots, control, scope);
  server.bind();
  announce(host, port, token);
  std::thread serving([&server] { server.serve(); });
  const auto period = std::chrono::milliseconds(m_options.periodMs);
  // A call that has to open a connection waits for the connect time-out
  // instead of its own when that is longer; a stopped component, whose
  // connection the ORB drops at each time-out, would hold every look that
  // long. Connecting on a working network takes far less than a look's
  // time-out.
  omniORB::setClientConnectTimeout(static_cast<CORBA::ULong>(lookTimeout().count()));
  auto next = std::chrono::steady_clock::now();
  while (!StopSignal::requested()) {
    look(session, lock, system, scope, recorder);
    // An open plot of a component that died ends, saying so.
    if (m_last)
      for (const auto& [port, note] : m_last->deadPorts()) plots.end(port, note);
    // A look that overran its period skips the ticks it missed instead of
    // making up for them in a burst.
    next += period;
    const auto now = std::chrono::steady_clock::now();
    if (next < now) next += period * ((now - next) / period + 1);
    if (!StopSignal::sleepUntil(next)) break;
  }
  system.close();
  plots.clear();
  server.stop();
  serving.join();
  {
    // A recording under way is closed whole.
    std::lock_guard<std::mutex> guard(lock);
    if (!recorder.status().is_null()) std::cerr << "flowctl: " << recorder.stop() << std::endl;
  }
  return 0;
}

}  // namespace flowctl
