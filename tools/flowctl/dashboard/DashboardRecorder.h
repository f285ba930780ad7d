#ifndef TAVRIN_TOOLS_FLOWCTL_DASHBOARD_DASHBOARDRECORDER_H
#define TAVRIN_TOOLS_FLOWCTL_DASHBOARD_DASHBOARDRECORDER_H

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "tools/flowctl/client/Session.h"

namespace flowctl {

class LocalInPort;
class McapRecording;
class PortConnection;

// The dashboard's "record" button: one MCAP recording at a time of the
// out-ports asked for, as `flowctl record FILE.mcap PORT...` makes it
// (McapRecording), into a new file "tavrin-YYYYMMDD-HHMMSS.mcap" in the
// folder given, until stopped. Each port pushes into an in-port of the
// tool's own with the flush subscription, so every sample is written; a
// thread of the recorder's own takes the samples and writes them.
//
// Threads: start() and stop() under the session's lock (the control
// workers); status() from any thread.
class DashboardRecorder {
 public:
  explicit DashboardRecorder(std::string folder);
  ~DashboardRecorder();

  DashboardRecorder(const DashboardRecorder&) = delete;
  DashboardRecorder& operator=(const DashboardRecorder&) = delete;

  // Starts recording `ports` ("COMPONENT:PORT", out-ports); returns the
  // line for the page. Throws ToolError when one is under way, a port is
  // not an out-port or cannot be connected, or the file cannot be made.
  std::string start(Session& session, const std::vector<std::string>& ports);

  // Ends the recording under way and closes its file; returns the line for
  // the page. Throws ToolError (failed) when none is under way.
  std::string stop();

  // null, or {"file","ports":[...],"samples":N} of the recording under way.
  nlohmann::json status() const;

 private:
  void pump();
  std::string finish();

  const std::string m_folder;
  mutable std::mutex m_mutex;  // guards m_file and m_ports for status()
  std::string m_file;
  std::vector<std::string> m_ports;
  std::vector<std::unique_ptr<LocalInPort>> m_locals;
  std::vector<std::unique_ptr<PortConnection>> m_connections;
  std::unique_ptr<McapRecording> m_recording;
  std::atomic<bool> m_running{false};
  std::atomic<std::uint64_t> m_samples{0};
  std::string m_failure;  // set by the pump thread before it ends
  std::thread m_thread;
  std::chrono::steady_clock::time_point m_startSteady;
  std::uint64_t m_startWallNs = 0;
};

}  // namespace flowctl

#endif
