#ifndef TAVRIN_TOOLS_FLOWCTL_DASHBOARDSERVER_H
#define TAVRIN_TOOLS_FLOWCTL_DASHBOARDSERVER_H

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <httplib.h>

#include "tools/flowctl/dashboard/DashboardAccess.h"
#include "tools/flowctl/dashboard/DashboardControl.h"
#include "tools/flowctl/dashboard/DashboardScope.h"
#include "tools/flowctl/dashboard/EventStream.h"
#include "tools/flowctl/dashboard/PlotFeedPool.h"

namespace flowctl {

// The dashboard's HTTP side:
//   GET  /                 the page (with ?token=T: sets the cookie, back to /)
//   GET  /assets/FILE      its script, style and the plotting library
//   GET  /api/snapshot     the newest look at the system (JSON)
//   GET  /api/events       the page's one event stream: "stream" {"id"}
//                          first, then "snapshot" on each change, and for
//                          each plot subscribed on it "plot" {"port",
//                          "type","typeText"}, "samples" {"port","samples"}
//                          and "plot-end" {"port","message"}
//   POST /api/plots        {"stream":ID,"port":P,"subscribe":BOOL}: starts
//                          or ends P's samples on that stream
//   POST /api/control      DashboardControl's requests (--allow-control)
// Every request passes DashboardAccess first: 401 without the token when
// one is required; the POSTs must come from the page's own origin and be
// application/json. Plots take only out-ports the snapshot shows.
//
// One thread does all the sockets with poll(): it reads requests, answers
// those that need no call to a component at once, and writes every open
// event stream, so that neither idle connections nor streams hold a thread.
// Control and plot subscriptions, which call components, go to a few
// worker threads. Against connections that would wear it down: a request
// must arrive whole (at most kMaxHeaders header lines, kMaxHead bytes of
// head, kMaxBody of body) within kRequestTime of the connection's turn to
// send one, or the connection is closed; one client address holds at most
// kPerClient connections, and a new one past that closes the client's
// oldest that is only waiting for a request; a reader that takes nothing
// for kStallTime is dropped.
//
// Threads: serve() runs the I/O thread and the workers; stop() from any.
class DashboardServer {
 public:
  static constexpr std::size_t kMaxHeaders = 100;
  static constexpr std::size_t kMaxHead = 16 * 1024;
  static constexpr std::size_t kMaxBody = 64 * 1024;
  static constexpr std::size_t kPerClient = 256;
  static constexpr std::size_t kPlotsPerStream = 64;
  static constexpr std::chrono::milliseconds kRequestTime{10000};
  static constexpr std::chrono::milliseconds kStallTime{30000};
  static constexpr std::chrono::milliseconds kHeartbeat{15000};
  // A refused request's sender gets this long to stop sending before the
  // connection goes, so that the refusal reaches it.
  static constexpr std::chrono::milliseconds kDrainTime{2000};
  // How long GET /api/snapshot waits for the dashboard's first look.
  static constexpr std::chrono::milliseconds kFirstLook{3000};

  struct Settings {
    std::string host;
    int port = 0;
    bool allowControl = false;
  };

  DashboardServer(const Settings& settings, const DashboardAccess& access, EventStream& system,
                  PlotFeedPool& plots, DashboardControl& control, const DashboardScope& scope);
  ~DashboardServer();

  DashboardServer(const DashboardServer&) = delete;
  DashboardServer& operator=(const DashboardServer&) = delete;

  // Takes the listening socket. Throws ToolError when it cannot.
  void bind();
  // Serves until stop().
  void serve();
  void stop();

 private:
  using Clock = std::chrono::steady_clock;
  struct Subscription {
    std::shared_ptr<PortPlotFeed> feed;
    std::uint64_t last = 0;
  };
  struct Connection {
    enum class Phase { Reading, Busy, Writing, Streaming, Draining };
    std::uint64_t serial = 0;
    int fd = -1;
    std::string client;
    Phase phase = Phase::Reading;
    std::string in;
    std::string out;
    bool closeAfterWrite = false;
    Clock::time_point waitingSince;  // Reading: when its turn to send began; Draining: since when
    Clock::time_point lastProgress;  // the peer last took bytes
    Clock::time_point lastEvent;     // Streaming: last bytes queued
    // Busy on GET /api/snapshot before the first look: answered by then.
    Clock::time_point snapshotBy{};
    bool keepAlive = true;
    std::string streamId;
    std::uint64_t lastSnapshot = 0;
    std::map<std::string, Subscription> plots;
  };
  // What a worker hands back to the I/O thread.
  struct Completion {
    std::uint64_t serial = 0;
    httplib::Response response;
    bool keepAlive = true;
    // A plot to add to stream `streamId` (subscribe), else empty.
    std::string streamId;
    std::string port;
    std::shared_ptr<PortPlotFeed> feed;
  };

  void wake();
  void loop();
  void acceptAll(Clock::time_point now);
  bool admitClient(const std::string& client);
  void readFrom(Connection& c, Clock::time_point now);
  void writeTo(Connection& c, Clock::time_point now);
  // Parses and answers the request at the front of c.in, when whole.
  void handle(Connection& c, Clock::time_point now);
  void route(Connection& c, httplib::Request& request, bool keepAlive, Clock::time_point now);
  void startStream(Connection& c, Clock::time_point now);
  // Answers GET /api/snapshot with the newest look; false when there is
  // none yet and `late` is false.
  bool answerSnapshot(Connection& c, bool keepAlive, bool late);
  void plotRequest(Connection& c, const httplib::Request& request, bool keepAlive);
  void finish(Connection& c, const httplib::Response& response, bool keepAlive);
  void complete(Completion& done, Clock::time_point now);
  void pump(Connection& c, Clock::time_point now);
  void refuse(Connection& c, int status, const std::string& message);
  void close(std::uint64_t serial);
  void release(Connection& c);
  void post(std::function<void()> job);
  void work();
  std::size_t jobsWaiting();

  Settings m_settings;
  const DashboardAccess& m_access;
  EventStream& m_system;
  PlotFeedPool& m_plots;
  DashboardControl& m_control;
  const DashboardScope& m_scope;

  int m_listen = -1;
  int m_wake = -1;
  std::atomic<bool> m_stopping{false};
  std::size_t m_maxConnections = 512;
  std::uint64_t m_nextSerial = 1;
  std::map<std::uint64_t, std::unique_ptr<Connection>> m_connections;
  std::map<std::string, std::uint64_t> m_streams;  // stream id -> connection
  std::map<std::string, std::size_t> m_perClient;  // client address -> connections

  std::mutex m_doneMutex;
  std::vector<Completion> m_done;

  std::mutex m_jobMutex;
  std::condition_variable m_jobReady;
  std::deque<std::function<void()>> m_jobs;
  bool m_jobsEnd = false;
  std::vector<std::thread> m_workers;
};

}  // namespace flowctl

#endif
