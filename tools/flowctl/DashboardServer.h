#ifndef TAVRIN_TOOLS_FLOWCTL_DASHBOARDSERVER_H
#define TAVRIN_TOOLS_FLOWCTL_DASHBOARDSERVER_H

#include <memory>
#include <string>

#include <httplib.h>

#include "tools/flowctl/DashboardAccess.h"
#include "tools/flowctl/DashboardControl.h"
#include "tools/flowctl/EventStream.h"
#include "tools/flowctl/PlotFeedPool.h"

namespace flowctl {

// The dashboard's HTTP side:
//   GET  /                 the page (with ?token=T: sets the cookie, back to /)
//   GET  /assets/FILE      its script, style and the plotting library
//   GET  /api/snapshot     the newest look at the system (JSON)
//   GET  /api/events       server-sent "snapshot" events, one per change
//   GET  /api/plot?port=P  server-sent "port", then "samples" events of P
//   POST /api/control      DashboardControl's requests (--allow-control)
// Every request passes DashboardAccess first: 401 without the token when
// one is required, 403 for a control request from another origin.
//
// Threads: the server's pool serves requests; stop() from any thread.
class DashboardServer {
 public:
  struct Settings {
    std::string host;
    int port = 0;
    bool allowControl = false;
  };

  DashboardServer(const Settings& settings, const DashboardAccess& access, EventStream& system,
                  PlotFeedPool& plots, DashboardControl& control);

  // Takes the listening socket. Throws ToolError when it cannot.
  void bind();
  // Serves until stop().
  void serve();
  void stop();

 private:
  void addRoutes();
  httplib::Server::HandlerResponse admit(const httplib::Request& request, httplib::Response& response);
  void page(const httplib::Request& request, httplib::Response& response);
  void asset(const std::string& path, httplib::Response& response);
  void snapshot(httplib::Response& response);
  void events(httplib::Response& response);
  void plot(const httplib::Request& request, httplib::Response& response);
  void controlRequest(const httplib::Request& request, httplib::Response& response);

  Settings m_settings;
  const DashboardAccess& m_access;
  EventStream& m_system;
  PlotFeedPool& m_plots;
  DashboardControl& m_control;
  httplib::Server m_server;
};

}  // namespace flowctl

#endif
