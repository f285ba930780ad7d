/*
 * Serves the dashboard over HTTP: each request passes admit() before routing, then gets a file, a
 * JSON answer or an endless event stream. Stream responses are written by callbacks that run after
 * their handler has returned, so their state lives in shared pointers. Such a callback waits for
 * events, writes them or an idle comment, and ends when its stream closes or the page is gone.
 * Call bind() before serve(), which blocks until stop().
 */
#include "tools/flowctl/DashboardServer.h"

#include <chrono>

#include "tools/flowctl/DashboardAssets.h"
#include "tools/flowctl/ToolError.h"

namespace flowctl {

namespace {

// Longest wait of a stream callback for new events, and so the time between idle comments on a
// quiet stream.
constexpr std::chrono::milliseconds kWait(1000);

// A stream's events as SSE text; `newestOnly` skips those a later one
// replaces (whole snapshots).
std::string sseText(const std::vector<EventStream::Event>& events, bool newestOnly,
                    std::uint64_t& last) {
  std::string text;
  // With three events and newestOnly, i starts at 2 and one is sent. The empty() test keeps size()
  // - 1 from wrapping around when there are none.
  for (std::size_t i = newestOnly && !events.empty() ? events.size() - 1 : 0; i < events.size(); ++i)
    text += EventStream::format(events[i]);
  // Moves past skipped events as well, so they are not fetched again; with no events the position
  // stays.
  if (!events.empty()) last = events.back().sequence;
  // A comment keeps the connection open and finds a page that went away.
  return text.empty() ? ": idle\n\n" : text;
}

void json(httplib::Response& response, int status, const nlohmann::json& body) {
  response.status = status;
  response.set_content(body.dump(), "application/json");
}

}  // namespace

DashboardServer::DashboardServer(const Settings& settings, const DashboardAccess& access,
                                 EventStream& system, PlotFeedPool& plots, DashboardControl& control)
    : m_settings(settings), m_access(access), m_system(system), m_plots(plots), m_control(control) {
  // Each open page holds a thread for its event stream and one per plot.
  m_server.new_task_queue = [] { return new httplib::ThreadPool(32); };
  // A control request is a small JSON object; httplib refuses a body above 65536 bytes before the
  // handler runs.
  m_server.set_payload_max_length(64 * 1024);
  m_server.set_pre_routing_handler(
      [this](const httplib::Request& q, httplib::Response& r) { return admit(q, r); });
  addRoutes();
}

void DashboardServer::addRoutes() {
  using Q = const httplib::Request&;
  using R = httplib::Response&;
  m_server.Get("/", [this](Q q, R r) { page(q, r); });
  // The pattern admits no slash, so a request names a single file and not a directory path.
  m_server.Get(R"(/assets/([A-Za-z0-9._-]+))", [this](Q q, R r) { asset(q.matches[1], r); });
  m_server.Get("/api/snapshot", [this](Q, R r) { snapshot(r); });
  m_server.Get("/api/events", [this](Q, R r) { events(r); });
  m_server.Get("/api/plot", [this](Q q, R r) { plot(q, r); });
  m_server.Post("/api/control", [this](Q q, R r) { controlRequest(q, r); });
}

httplib::Server::HandlerResponse DashboardServer::admit(const httplib::Request& request,
                                                        httplib::Response& response) {
  // Set before the decision, so refusals carry these headers too. "no-referrer" also keeps a URL
  // holding "?token=" from being passed on to other pages.
  response.set_header("X-Content-Type-Options", "nosniff");
  response.set_header("X-Frame-Options", "DENY");
  response.set_header("Referrer-Policy", "no-referrer");
  response.set_header("Cache-Control", "no-store");
  // Unhandled tells httplib to go on to the routes; Handled sends the response as it stands.
  if (m_access.authorised(request)) return httplib::Server::HandlerResponse::Unhandled;
  if (request.path == "/favicon.ico") {
    // Browsers ask for it on their own after a refused page; the page
    // itself needs none. An empty answer tells nothing and logs no error.
    response.status = 204;
    return httplib::Server::HandlerResponse::Handled;
  }
  // A Host that does not name the dashboard ends here as well, since authorised() covers both
  // checks.
  response.status = 401;
  response.set_header("WWW-Authenticate", "Bearer");
  response.set_content("401: this dashboard needs the token it printed at start "
                       "(open the URL it printed, or send Authorization: Bearer TOKEN)\n",
                       "text/plain");
  return httplib::Server::HandlerResponse::Handled;
}

void DashboardServer::page(const httplib::Request& request, httplib::Response& response) {
  // admit() has already accepted the request. The 303 makes the browser load "/" again without the
  // query, this time with the cookie, so the page is served below.
  if (m_access.tokenInQuery(request)) {
    // The token moves into a cookie and out of the address bar.
    response.set_header("Set-Cookie", m_access.cookie());
    response.set_redirect("/", 303);
    return;
  }
  // Scripts and connections are limited to this server and inline scripts do not run; inline
  // styles and data: images are allowed.
  response.set_header("Content-Security-Policy",
                      "default-src 'self'; style-src 'self' 'unsafe-inline'; img-src 'self' data:");
  asset("index.html", response);
}

void DashboardServer::asset(const std::string& path, httplib::Response& response) {
  const DashboardAssets::Asset* file = DashboardAssets::find(path);
  if (file == nullptr) {
    response.status = 404;
    response.set_content("404: no such file\n", "text/plain");
    return;
  }
  // The size is passed along because the data is raw bytes and need not end in a zero.
  response.set_content(reinterpret_cast<const char*>(file->data), file->size, file->contentType);
}

void DashboardServer::snapshot(httplib::Response& response) {
  // Position 0 asks for what the stream holds already; before the first look this waits up to
  // three seconds, then answers 503.
  const auto newest = m_system.next(0, kWait * 3);
  if (newest.empty()) return json(response, 503, {{"message", "no look at the system yet"}});
  response.set_content(newest.back().data, "application/json");
}

void DashboardServer::events(httplib::Response& response) {
  // Starting at 0 gives a newly opened page the current snapshot at once, though the next is
  // published only when something changes.
  auto last = std::make_shared<std::uint64_t>(0);
  response.set_header("Cache-Control", "no-cache");
  response.set_chunked_content_provider(
      "text/event-stream", [this, last](std::size_t, httplib::DataSink& sink) {
        const auto events = m_system.next(*last, kWait);
        // Checked after the wait, so a stream closed meanwhile ends the response properly and lets
        // its pool thread go.
        if (m_system.closed()) {
          sink.done();
          return true;
        }
        const std::string text = sseText(events, true, *last);
        // A failed write returns false, which makes httplib drop the connection.
        return sink.write(text.data(), text.size());
      });
}

void DashboardServer::plot(const httplib::Request& request, httplib::Response& response) {
  const std::string port = request.get_param_value("port");
  std::shared_ptr<PortPlotFeed> feed;
  std::string failure;
  try {
    // Each successful acquire() is matched by the release() in the last callback, which httplib
    // calls however the response ends. The failure branch holds no feed and releases none.
    feed = m_plots.acquire(port);
  } catch (const ToolError& e) {
    failure = e.what();
  }
  response.set_header("Cache-Control", "no-cache");
  if (!feed) {
    // EventSource shows no body of a failed response; the reason goes as an event.
    const std::string text = EventStream::format({1, "failure", nlohmann::json{{"message", failure}}.dump()});
    response.set_content(text, "text/event-stream");
    return;
  }
  // The page gets the samples from its subscription on.
  auto last = std::make_shared<std::uint64_t>(feed->stream().sequence());
  auto greeted = std::make_shared<bool>(false);
  // The captured shared pointer keeps the feed alive for as long as this response uses it, even
  // after the pool has let it go.
  response.set_chunked_content_provider(
      "text/event-stream",
      [feed, last, greeted](std::size_t, httplib::DataSink& sink) {
        std::string text;
        if (!*greeted) {
          // The description goes out once, in the same write as the first samples or idle comment.
          text = EventStream::format({0, "port", feed->description()});
          *greeted = true;
        }
        const auto events = feed->stream().next(*last, kWait);
        if (feed->stream().closed()) {
          sink.done();
          return true;
        }
        // Samples add to one another instead of replacing the last, so all of them are sent.
        text += sseText(events, false, *last);
        return sink.write(text.data(), text.size());
      },
      [this, port](bool) { m_plots.release(port); });
}

void DashboardServer::controlRequest(const httplib::Request& request, httplib::Response& response) {
  if (!m_settings.allowControl)
    return json(response, 403, {{"ok", false}, {"message", "the dashboard was started without --allow-control"}});
  if (!m_access.sameOrigin(request))
    return json(response, 403, {{"ok", false}, {"message", "control requests come from the dashboard's own page only"}});
  // A prefix test, so "application/json; charset=utf-8" passes. A plain HTML form cannot send this
  // type.
  if (request.get_header_value("Content-Type").rfind("application/json", 0) != 0)
    return json(response, 415, {{"ok", false}, {"message", "the request must be application/json"}});
  // With exceptions turned off, bad JSON comes back as a discarded value.
  const nlohmann::json body = nlohmann::json::parse(request.body, nullptr, false);
  if (body.is_discarded()) return json(response, 400, {{"ok", false}, {"message", "the request is not JSON"}});
  // A command that fails still answers 200; the page reads the outcome from "ok" and "status".
  json(response, 200, m_control.run(body));
}

void DashboardServer::bind() {
  if (!m_server.bind_to_port(m_settings.host, m_settings.port))
    throw ToolError::failed("cannot listen on " + m_settings.host + ":" + std::to_string(m_settings.port));
}

void DashboardServer::serve() { m_server.listen_after_bind(); }

void DashboardServer::stop() { m_server.stop(); }

}  // namespace flowctl
