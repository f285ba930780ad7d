/*
 * Serves HTTP from one poll() loop, with worker threads for calls that may take long. Bytes go
 * from readFrom() through handle() and route() to an answer at once, an event stream, or a job
 * posted to the workers. A job leaves a Completion in m_done and wakes the loop through the
 * eventfd, and complete() then finds the connection again by its serial. While serving,
 * connections, m_streams and m_perClient belong to the loop's thread and have no lock; only the
 * job queue and m_done are shared, each under its own mutex. bind() must come before serve(),
 * which runs until stop().
 */
#include "tools/flowctl/dashboard/DashboardServer.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>

#include "tools/flowctl/dashboard/DashboardAssets.h"
#include "tools/flowctl/ToolError.h"

namespace flowctl {

namespace {

// While one worker waits for a slow call, the other can still take jobs.
constexpr int kWorkers = 2;
// Checked by route() for requests of pages only; post() itself has no limit, so the release of a
// plot is queued however long the queue is.
constexpr std::size_t kMaxJobs = 64;
// A stream's reader that has this much unsent gets nothing new until it
// takes it; snapshots then skip to the newest, samples to the kept ones.
constexpr std::size_t kStreamBacklog = 64 * 1024;

// The cast to unsigned char is needed because std::tolower is undefined for negative values other
// than EOF, which a plain char above 127 may become.
std::string lowered(std::string text) {
  for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

// Strips spaces and tabs at both ends, so " close\t" becomes "close"; text of blanks alone gives
// "", which needs its own return because there is no first character to count from.
std::string trimmed(const std::string& text) {
  const auto first = text.find_first_not_of(" \t");
  if (first == std::string::npos) return "";
  return text.substr(first, text.find_last_not_of(" \t") - first + 1);
}

// Decides what may stand as a method or a header name. Empty text fails, and so does a space,
// which is how handle() refuses "Host : x" and a header line that begins with a blank.
bool isToken(const std::string& text) {
  if (text.empty()) return false;
  for (unsigned char c : text)
    if (!std::isalnum(c) && std::strchr("!#$%&'*+-.^_`|~", c) == nullptr) return false;
  return true;
}

const char* reason(int status) {
  switch (status) {
    case 200: return "OK";
    case 204: return "No Content";
    case 303: return "See Other";
    case 400: return "Bad Request";
    case 401: return "Unauthorized";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 405: return "Method Not Allowed";
    case 408: return "Request Timeout";
    case 413: return "Content Too Large";
    case 415: return "Unsupported Media Type";
    case 429: return "Too Many Requests";
    case 431: return "Request Header Fields Too Large";
    case 501: return "Not Implemented";
    case 503: return "Service Unavailable";
    case 505: return "HTTP Version Not Supported";
    default: return "Status";
  }
}

void json(httplib::Response& response, int status, const nlohmann::json& body) {
  response.status = status;
  response.set_content(body.dump(), "application/json");
}

// Has to be called on a fresh response before it is finished. no-referrer keeps the page's URL,
// which may carry the token in its query, out of requests the browser makes from it, and no-store
// keeps answers out of caches.
void guard(httplib::Response& response) {
  response.set_header("X-Content-Type-Options", "nosniff");
  response.set_header("X-Frame-Options", "DENY");
  response.set_header("Referrer-Policy", "no-referrer");
  response.set_header("Cache-Control", "no-store");
}

// Content-Length tells the peer where this answer ends, so that the next one can follow on the
// same connection; without keepAlive the peer is told that the connection closes.
std::string wire(const httplib::Response& response, bool keepAlive) {
  std::string text = "HTTP/1.1 " + std::to_string(response.status) + " " + reason(response.status) + "\r\n";
  for (const auto& [name, value] : response.headers) text += name + ": " + value + "\r\n";
  text += "Content-Length: " + std::to_string(response.body.size()) + "\r\n";
  if (!keepAlive) text += "Connection: close\r\n";
  text += "\r\n";
  text += response.body;
  return text;
}

// The text is the key for counting connections per client. The port is left out, so that all
// connections from one address count together.
std::string addressText(const sockaddr_storage& address) {
  char text[INET6_ADDRSTRLEN] = "";
  if (address.ss_family == AF_INET)
    inet_ntop(AF_INET, &reinterpret_cast<const sockaddr_in&>(address).sin_addr, text, sizeof text);
  else if (address.ss_family == AF_INET6)
    inet_ntop(AF_INET6, &reinterpret_cast<const sockaddr_in6&>(address).sin6_addr, text, sizeof text);
  return text;
}

}  // namespace

DashboardServer::DashboardServer(const Settings& settings, const DashboardAccess& access,
                                 EventStream& system, PlotFeedPool& plots, DashboardControl& control,
                                 const DashboardScope& scope)
    : m_settings(settings), m_access(access), m_system(system), m_plots(plots), m_control(control),
      m_scope(scope) {
  // Made before the hooks are set, because they write to it; when it fails, the constructor throws
  // with no hook left behind that points at this object.
  m_wake = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
  if (m_wake < 0) throw ToolError::failed(std::string("cannot make an eventfd: ") + std::strerror(errno));
  m_system.setWake([this] { wake(); });
  m_plots.setWake([this] { wake(); });
}

DashboardServer::~DashboardServer() {
  m_system.setWake({});
  for (auto& [serial, c] : m_connections) ::close(c->fd);
  if (m_listen >= 0) ::close(m_listen);
  if (m_wake >= 0) ::close(m_wake);
}

// Raises the descriptor limit, derives m_maxConnections from it, and listens on the first address
// of the host that works. Throws ToolError when the host does not resolve or no address can be
// listened on.
void DashboardServer::bind() {
  // Each connection is a descriptor: take what the hard limit allows, and
  // keep some for the ORB's own connections.
  rlimit files{};
  if (getrlimit(RLIMIT_NOFILE, &files) == 0) {
    // The soft limit may be raised up to the hard one without privileges. The limit is read again
    // after setting it, so the sum below uses what is really in force even if setrlimit() failed.
    const rlim_t wanted = std::min<rlim_t>(files.rlim_max, 65536);
    if (files.rlim_cur < wanted) {
      files.rlim_cur = wanted;
      setrlimit(RLIMIT_NOFILE, &files);
      getrlimit(RLIMIT_NOFILE, &files);
    }
    // A limit of 1024 leaves 768 connections and 65536 is cut to 4096. At 320 or less the count is
    // 64, since subtracting 256 would leave too few or, rlim_t being unsigned, wrap round.
    const rlim_t usable = files.rlim_cur > 320 ? files.rlim_cur - 256 : 64;
    m_maxConnections = static_cast<std::size_t>(std::min<rlim_t>(usable, 4096));
  }
  const std::string where = m_settings.host + ":" + std::to_string(m_settings.port);
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_flags = AI_PASSIVE | AI_NUMERICSERV;
  addrinfo* found = nullptr;
  if (getaddrinfo(m_settings.host.c_str(), std::to_string(m_settings.port).c_str(), &hints, &found) != 0 ||
      found == nullptr)
    throw ToolError::failed("cannot listen on " + where + ": not an address");
  std::string failure = "no address";
  for (addrinfo* a = found; a != nullptr && m_listen < 0; a = a->ai_next) {
    const int fd = socket(a->ai_family, a->ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC, a->ai_protocol);
    if (fd < 0) continue;
    const int yes = 1;
    // Lets a restarted dashboard listen again while connections of the last run still linger in
    // TIME_WAIT.
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
    if (::bind(fd, a->ai_addr, a->ai_addrlen) == 0 && listen(fd, 1024) == 0) {
      m_listen = fd;
    } else {
      // Read before the close below, which may change errno.
      failure = std::strerror(errno);
      ::close(fd);
    }
  }
  // Freed ahead of the check, so that the throw does not leak the list.
  freeaddrinfo(found);
  if (m_listen < 0) throw ToolError::failed("cannot listen on " + where + ": " + failure);
}

// Runs the loop on the caller's thread and returns after stop(), or when poll() fails. The
// shutdown order matters: the workers are joined first, so no job can add a Completion or use the
// pool while the rest is cleared.
void DashboardServer::serve() {
  for (int i = 0; i < kWorkers; ++i) m_workers.emplace_back([this] { work(); });
  loop();
  {
    std::lock_guard<std::mutex> lock(m_jobMutex);
    m_jobsEnd = true;
    // Jobs not yet begun are dropped; one that is running is finished before join() returns.
    m_jobs.clear();
  }
  m_jobReady.notify_all();
  for (auto& worker : m_workers) worker.join();
  m_workers.clear();
  // The feeds were stopped with the pool; what is left is bookkeeping.
  while (!m_connections.empty()) {
    Connection& c = *m_connections.begin()->second;
    // Released directly, because post() drops jobs once m_jobsEnd is set. The plots are cleared
    // before close(), so that its own release() finds none left.
    for (auto& [port, plot] : c.plots) m_plots.release(port);
    c.plots.clear();
    close(c.serial);
  }
  std::lock_guard<std::mutex> lock(m_doneMutex);
  // These completions came after the loop's last pass. Their feeds were acquired but never reached
  // a stream, so nobody else gives them back.
  for (Completion& done : m_done)
    if (done.feed) m_plots.release(done.port);
  m_done.clear();
}

void DashboardServer::stop() {
  // Set before the wake, so that the loop finds it when poll() returns.
  m_stopping = true;
  wake();
}

void DashboardServer::wake() {
  // The eventfd adds the value to its counter, so several wakes before the loop's next read melt
  // into one.
  const std::uint64_t one = 1;
  // A full counter wakes the loop as well; nothing is lost.
  [[maybe_unused]] const auto written = ::write(m_wake, &one, sizeof one);
}

// Each pass builds the poll list, sleeps until the nearest deadline, takes finished jobs, serves
// ready sockets, accepts, feeds the streams and last closes what is overdue. Handling a connection
// may close it, so each step looks connections up again by serial rather than keeping pointers
// from the step before.
void DashboardServer::loop() {
  std::vector<pollfd> fds;
  std::vector<std::uint64_t> serials;
  while (!m_stopping) {
    const auto now = Clock::now();
    fds.clear();
    serials.clear();
    // The listener is entry 0 and the eventfd entry 1, so the connection of serials[i] is fds[i +
    // 2]; both lists must be filled in step.
    fds.push_back({m_listen, POLLIN, 0});
    fds.push_back({m_wake, POLLIN, 0});
    auto next = now + kHeartbeat;
    for (auto& [serial, c] : m_connections) {
      short events = 0;
      switch (c->phase) {
        case Connection::Phase::Reading:
          events = POLLIN;
          next = std::min(next, c->waitingSince + kRequestTime);
          break;
        // No events are asked for, so further requests wait in the socket until this one is
        // answered and answers keep their order. poll() still reports errors and hang-ups.
        case Connection::Phase::Busy:
          if (c->snapshotBy != Clock::time_point{}) next = std::min(next, c->snapshotBy);
          break;
        case Connection::Phase::Draining:
          events = POLLIN;
          next = std::min(next, c->waitingSince + kDrainTime);
          break;
        case Connection::Phase::Writing: events = POLLOUT; break;
        case Connection::Phase::Streaming:
          // Input is watched only to notice that the page closed. POLLOUT is asked for only with
          // something to send, since an idle socket is nearly always writable and would keep the
          // loop spinning.
          events = static_cast<short>(POLLIN | (c->out.empty() ? 0 : POLLOUT));
          next = std::min(next, c->lastEvent + kHeartbeat);
          break;
      }
      if (!c->out.empty()) next = std::min(next, c->lastProgress + kStallTime);
      fds.push_back({c->fd, events, 0});
      serials.push_back(serial);
    }
    // The cast cuts fractions off: with 0.4 ms left it gives 0, and poll() would return at once
    // over and over until the deadline. The added millisecond rounds up instead.
    const auto wait = std::chrono::duration_cast<std::chrono::milliseconds>(next - now).count() + 1;
    // After EINTR the pass goes on with every revents still 0 from the setup above, so nothing is
    // taken for ready.
    if (poll(fds.data(), fds.size(), static_cast<int>(std::max<long long>(wait, 0))) < 0 && errno != EINTR)
      break;
    const auto then = Clock::now();
    if (fds[1].revents != 0) {
      std::uint64_t count;
      // Reading sets the counter back to 0 and must come before m_done is taken. A job that
      // finishes after the swap then raises the counter again, and the next poll() returns at
      // once.
      [[maybe_unused]] const auto got = ::read(m_wake, &count, sizeof count);
    }
    std::vector<Completion> done;
    {
      std::lock_guard<std::mutex> lock(m_doneMutex);
      // Swapped out so that complete(), which may write to sockets and post jobs, runs without the
      // lock and the workers are not held up.
      done.swap(m_done);
    }
    for (Completion& d : done) complete(d, then);
    for (std::size_t i = 0; i < serials.size(); ++i) {
      const short revents = fds[i + 2].revents;
      if (revents == 0) continue;
      // complete() or an earlier turn of this loop may have closed it. The descriptor would be no
      // proof, since the system gives its number to the next socket opened.
      const auto it = m_connections.find(serials[i]);
      if (it == m_connections.end()) continue;
      Connection& c = *it->second;
      if ((revents & (POLLERR | POLLNVAL)) != 0) {
        close(c.serial);
        continue;
      }
      if ((revents & (POLLIN | POLLHUP)) != 0) readFrom(c, then);
      // readFrom() may have closed the connection, and c would then dangle, so the copy in serials
      // is asked and not c.serial.
      if ((revents & POLLOUT) != 0 && m_connections.count(serials[i]) != 0) writeTo(c, then);
    }
    if (fds[0].revents != 0) acceptAll(then);
    // Streams get what was published, and connections past their time go.
    std::vector<std::uint64_t> streams;
    // Serials are collected first because pump() and answerSnapshot() may close connections and so
    // erase from the map being walked. A set snapshotBy marks a request that still waits for the
    // first snapshot.
    for (auto& [serial, c] : m_connections)
      if (c->phase == Connection::Phase::Streaming || c->snapshotBy != Clock::time_point{}) streams.push_back(serial);
    for (std::uint64_t serial : streams) {
      const auto it = m_connections.find(serial);
      if (it == m_connections.end()) continue;
      Connection& c = *it->second;
      if (c.phase == Connection::Phase::Streaming) pump(c, then);
      else answerSnapshot(c, c.keepAlive, then >= c.snapshotBy);
    }
    std::vector<std::uint64_t> expired;
    for (auto& [serial, c] : m_connections) {
      if (c->phase == Connection::Phase::Reading && then - c->waitingSince > kRequestTime)
        expired.push_back(serial);
      else if (c->phase == Connection::Phase::Draining && then - c->waitingSince > kDrainTime)
        expired.push_back(serial);
      else if (!c->out.empty() && then - c->lastProgress > kStallTime)
        expired.push_back(serial);
    }
    for (std::uint64_t serial : expired) {
      const auto it = m_connections.find(serial);
      Connection& c = *it->second;
      if (c.phase == Connection::Phase::Reading && !c.in.empty()) {
        // A request begun and not finished in time is told so, once.
        const std::string text = "HTTP/1.1 408 Request Timeout\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
        // Sent straight to the socket rather than through c.out, since the connection closes right
        // after; if the socket does not take it, the text is lost.
        [[maybe_unused]] const auto sent = send(c.fd, text.data(), text.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
      }
      close(serial);
    }
  }
}

// Takes connections until accept4() has no more, which the non-blocking listener reports as an
// error. A peer that gave up before its turn (ECONNABORTED) is passed over.
void DashboardServer::acceptAll(Clock::time_point now) {
  for (;;) {
    sockaddr_storage address{};
    socklen_t size = sizeof address;
    const int fd = accept4(m_listen, reinterpret_cast<sockaddr*>(&address), &size, SOCK_NONBLOCK | SOCK_CLOEXEC);
    if (fd < 0) {
      if (errno == EINTR || errno == ECONNABORTED) continue;
      if (errno == EMFILE || errno == ENFILE) {
        // Out of descriptors: the oldest connection that only waits goes,
        // so that the listener does not stay readable for nothing.
        if (admitClient("")) continue;
      }
      return;
    }
    // Each answer and event goes out whole in one write: waiting for the
    // peer's ACK of the last one (Nagle) would only hold it back.
    const int yes = 1;
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &yes, sizeof yes);
    const std::string client = addressText(address);
    if (!admitClient(client)) {
      ::close(fd);
      continue;
    }
    auto c = std::make_unique<Connection>();
    // Counted up and never taken from the descriptor, so that a late Completion cannot reach a
    // newer connection. admitClient() uses 0 for "none", so the count has to start above it.
    c->serial = m_nextSerial++;
    c->fd = fd;
    c->client = client;
    c->waitingSince = c->lastProgress = c->lastEvent = now;
    ++m_perClient[client];
    m_connections.emplace(c->serial, std::move(c));
  }
}

// Makes room before a connection is added, and may close another one to do so. An empty client
// means that descriptors ran out, and then true says that one was freed. Otherwise false means
// that the newcomer has to go, because every candidate is busy, writing or streaming.
bool DashboardServer::admitClient(const std::string& client) {
  // The oldest connection that only waits for a request (or is being shut
  // out), of `client` or of anyone, makes room; 0 when all are busy.
  const auto oldestWaiting = [&](bool ofClient) {
    std::uint64_t oldest = 0;
    Clock::time_point since = Clock::time_point::max();
    for (auto& [serial, c] : m_connections)
      if ((c->phase == Connection::Phase::Reading || c->phase == Connection::Phase::Draining) &&
          (!ofClient || c->client == client) &&
          c->waitingSince < since) {
        since = c->waitingSince;
        oldest = serial;
      }
    return oldest;
  };
  if (client.empty()) {
    const std::uint64_t victim = oldestWaiting(false);
    if (victim != 0) close(victim);
    return victim != 0;
  }
  const auto mine = m_perClient.find(client);
  // The client's own limit is tested first: when both limits are reached, closing one of its own
  // connections satisfies the total as well, and no other client loses one.
  if (mine != m_perClient.end() && mine->second >= kPerClient) {
    const std::uint64_t victim = oldestWaiting(true);
    if (victim == 0) return false;
    close(victim);
  }
  if (m_connections.size() >= m_maxConnections) {
    const std::uint64_t victim = oldestWaiting(false);
    if (victim == 0) return false;
    close(victim);
  }
  return true;
}

// May close the connection, directly or through handle(), so the caller must not use c afterwards.
void DashboardServer::readFrom(Connection& c, Clock::time_point now) {
  char buffer[16 * 1024];
  std::size_t total = 0;
  // Four buffers, 64 KiB, end the turn so that one fast sender cannot hold up the others; poll()
  // reports the rest in the next pass. The last read may overshoot, to at most 81919 bytes.
  while (total < 4 * sizeof buffer) {
    const ssize_t got = recv(c.fd, buffer, sizeof buffer, MSG_DONTWAIT);
    if (got == 0 || (got < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)) {
      close(c.serial);
      return;
    }
    if (got < 0) break;
    total += static_cast<std::size_t>(got);
    // A stream's reader has nothing more to say, a refused one is being
    // shut out: what they send is dropped.
    if (c.phase != Connection::Phase::Streaming && c.phase != Connection::Phase::Draining)
      c.in.append(buffer, static_cast<std::size_t>(got));
  }
  // In other phases the bytes stay in c.in until writeTo() has sent the answer and calls handle(),
  // so here their amount is capped at one head and one body of full size.
  if (c.phase == Connection::Phase::Reading) handle(c, now);
  else if (c.in.size() > kMaxHead + kMaxBody) close(c.serial);
}

// Sends until c.out is empty or the socket is full; the loop then asks for POLLOUT and calls
// again. With everything sent, a Writing connection drains or returns to Reading, while a stream
// stays as it is. It may close c, so callers must not touch c after it.
void DashboardServer::writeTo(Connection& c, Clock::time_point now) {
  while (!c.out.empty()) {
    const ssize_t sent = send(c.fd, c.out.data(), c.out.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
    if (sent < 0) {
      if (errno == EAGAIN || errno == EWOULDBLOCK) return;
      if (errno == EINTR) continue;
      close(c.serial);
      return;
    }
    c.out.erase(0, static_cast<std::size_t>(sent));
    // Any byte taken restarts kStallTime, so a slow reader is kept and only one that takes nothing
    // is closed.
    c.lastProgress = now;
  }
  if (c.phase != Connection::Phase::Writing) return;
  if (c.closeAfterWrite) {
    // Closed with unread input, the socket would reset and the peer might
    // lose the answer: the sending side ends first, and the rest of what
    // comes in is read and dropped until the peer closes or kDrainTime.
    shutdown(c.fd, SHUT_WR);
    c.phase = Connection::Phase::Draining;
    c.waitingSince = now;
    c.in.clear();
    return;
  }
  // Set before handle(), which may move the connection on to another phase. Each request handled
  // makes c.in shorter, so the calls back into here through finish() come to an end.
  c.phase = Connection::Phase::Reading;
  c.waitingSince = now;
  // A request sent behind the last one is answered now.
  if (!c.in.empty()) handle(c, now);
}

void DashboardServer::refuse(Connection& c, int status, const std::string& message) {
  httplib::Response response;
  guard(response);
  response.status = status;
  response.set_content(std::to_string(status) + ": " + message + "\n", "text/plain");
  // After a malformed or oversized request nobody can tell where the next one begins, so the rest
  // is dropped and the connection closes after the answer.
  c.in.clear();
  finish(c, response, false);
}

// Parses one request once all of it is in c.in; until then it returns and starts from the
// beginning when more arrives. The limits are tested before the head is complete, so that a head
// without end cannot grow the buffer.
void DashboardServer::handle(Connection& c, Clock::time_point now) {
  const auto end = c.in.find("\r\n\r\n");
  // The last line's own break belongs to the "\r\n\r\n" and is not counted, so a request line with
  // one Host header counts 1, the number of headers. A body behind the head is not counted either.
  const std::size_t lines = static_cast<std::size_t>(
      std::count(c.in.begin(), end == std::string::npos ? c.in.end() : c.in.begin() + end, '\n'));
  // The request line and kMaxHeaders headers at most, however short.
  if (lines > kMaxHeaders) return refuse(c, 431, "more than " + std::to_string(kMaxHeaders) + " header lines");
  if ((end == std::string::npos && c.in.size() > kMaxHead) || (end != std::string::npos && end + 4 > kMaxHead))
    return refuse(c, 431, "the request's head is longer than " + std::to_string(kMaxHead) + " bytes");
  if (end == std::string::npos) return;

  httplib::Request request;
  std::size_t start = 0;
  bool first = true;
  while (start < end) {
    std::size_t stop = c.in.find("\r\n", start);
    if (stop == std::string::npos || stop > end) stop = end;
    const std::string line = c.in.substr(start, stop - start);
    start = stop + 2;
    if (first) {
      first = false;
      // Split at the first and last space: "GET /a b HTTP/1.1" gives the target "/a b", while a
      // line with a single space makes both the same and is refused.
      const auto a = line.find(' ');
      const auto b = line.rfind(' ');
      if (a == std::string::npos || b == a) return refuse(c, 400, "a malformed request line");
      request.method = line.substr(0, a);
      request.target = line.substr(a + 1, b - a - 1);
      request.version = line.substr(b + 1);
      // A target must begin with a slash, so "*" and full URLs are refused here.
      if (!isToken(request.method) || request.target.empty() || request.target.front() != '/')
        return refuse(c, 400, "a malformed request line");
      if (request.version != "HTTP/1.1" && request.version != "HTTP/1.0")
        return refuse(c, 505, "only HTTP/1.0 and HTTP/1.1 are spoken here");
      continue;
    }
    const auto colon = line.find(':');
    if (colon == std::string::npos || !isToken(line.substr(0, colon)))
      return refuse(c, 400, "a malformed header line");
    // The header map keeps repeated names, which the counts of Host and Content-Length below rely
    // on.
    request.headers.emplace(line.substr(0, colon), trimmed(line.substr(colon + 1)));
  }
  // Reached when the input starts with the blank line itself: end is 0 and the loop above never
  // ran.
  if (first) return refuse(c, 400, "no request line");
  // Two Hosts could pass the check with one and be meant by the other.
  if (request.get_header_value_count("Host") > 1) return refuse(c, 400, "more than one Host header");
  // Without a length the end of the body, and so the start of the next request, would be unknown.
  if (request.has_header("Transfer-Encoding")) return refuse(c, 501, "a request body must have a Content-Length");
  std::size_t length = 0;
  if (request.has_header("Content-Length")) {
    const std::string text = request.get_header_value("Content-Length");
    // Digits alone, nine at most, keep the value at 999999999 or less, so std::stoul can neither
    // throw nor overflow.
    if (request.get_header_value_count("Content-Length") != 1 || text.empty() || text.size() > 9 ||
        text.find_first_not_of("0123456789") != std::string::npos)
      return refuse(c, 400, "a malformed Content-Length");
    length = std::stoul(text);
    if (length > kMaxBody) return refuse(c, 413, "a request body is at most " + std::to_string(kMaxBody) + " bytes");
  }
  if (c.in.size() < end + 4 + length) return;
  request.body = c.in.substr(end + 4, length);
  // Only this request is removed; what a client sent behind it stays for writeTo().
  c.in.erase(0, end + 4 + length);

  const std::string connection = lowered(request.get_header_value("Connection"));
  // HTTP/1.1 keeps the connection unless told "close"; HTTP/1.0 closes it unless told
  // "keep-alive".
  const bool keepAlive = request.version == "HTTP/1.1" ? connection.find("close") == std::string::npos
                                                       : connection.find("keep-alive") != std::string::npos;
  const auto question = request.target.find('?');
  // Split at the "?" before decoding, so an encoded %3F stays part of the path. The false leaves
  // "+" as it is, since it stands for a space in queries only.
  request.path = httplib::detail::decode_url(request.target.substr(0, question), false);
  if (question != std::string::npos) httplib::detail::parse_query_text(request.target.substr(question + 1), request.params);
  request.remote_addr = c.client;
  route(c, request, keepAlive, now);
}

// Checks access before anything else, then leaves the connection in one of three states: answered
// through finish(), Busy until a job or the first snapshot is there, or Streaming. finish() may
// close c, so every path returns right after it.
void DashboardServer::route(Connection& c, httplib::Request& request, bool keepAlive, Clock::time_point now) {
  httplib::Response response;
  guard(response);
  if (!m_access.authorised(request)) {
    if (request.path == "/favicon.ico") {
      // Browsers ask for it on their own after a refused page; the page
      // itself needs none. An empty answer tells nothing.
      response.status = 204;
    } else {
      response.status = 401;
      response.set_header("WWW-Authenticate", "Bearer");
      response.set_content("401: this dashboard needs the token it printed at start "
                           "(open the URL it printed, or send Authorization: Bearer TOKEN)\n",
                           "text/plain");
    }
    return finish(c, response, keepAlive);
  }
  const bool get = request.method == "GET";
  const bool postMethod = request.method == "POST";
  const std::string& path = request.path;
  if (get && path == "/") {
    if (m_access.tokenInQuery(request)) {
      // The token moves into a cookie and out of the address bar.
      response.set_header("Set-Cookie", m_access.cookie());
      response.set_redirect("/", 303);
      return finish(c, response, keepAlive);
    }
    response.set_header("Content-Security-Policy",
                        "default-src 'self'; style-src 'self' 'unsafe-inline'; img-src 'self' data:");
  }
  std::string assetName;
  if (get && path == "/") assetName = "index.html";
  else if (get && path.rfind("/assets/", 0) == 0) assetName = path.substr(8);
  if (!assetName.empty()) {
    const DashboardAssets::Asset* file =
        assetName.find('/') == std::string::npos ? DashboardAssets::find(assetName) : nullptr;
    if (file == nullptr) {
      response.status = 404;
      response.set_content("404: no such file\n", "text/plain");
    } else {
      response.status = 200;
      response.set_content(reinterpret_cast<const char*>(file->data), file->size, file->contentType);
    }
    return finish(c, response, keepAlive);
  }
  if (get && path == "/api/snapshot") {
    if (answerSnapshot(c, keepAlive, false)) return;
    // Just started: the first look comes within its period.
    c.phase = Connection::Phase::Busy;
    // The loop tries again in each pass while this is set: the first snapshot is the answer, and a
    // 503 once the time has passed.
    c.snapshotBy = now + kFirstLook;
    c.keepAlive = keepAlive;
    return;
  }
  if (get && path == "/api/events") return startStream(c, now);
  if ((postMethod && path == "/api/plots") || (postMethod && path == "/api/control")) {
    // Each failed test fills in the response and falls through to the finish() below; only a
    // request that goes on to a plot or a job returns from inside the chain.
    if (path == "/api/control" && !m_settings.allowControl)
      json(response, 403, {{"ok", false}, {"message", "the dashboard was started without --allow-control"}});
    else if (!m_access.sameOrigin(request))
      json(response, 403, {{"ok", false}, {"message", "this request comes from the dashboard's own page only"}});
    else if (!DashboardAccess::isJson(request))
      json(response, 415, {{"ok", false}, {"message", "the request must be application/json"}});
    else if (jobsWaiting() >= kMaxJobs)
      json(response, 503, {{"ok", false}, {"message", "too many requests waiting for the system; try again"}});
    else if (path == "/api/plots")
      return plotRequest(c, request, keepAlive);
    else {
      // The false turns exceptions off, so bad input comes back as a discarded value.
      nlohmann::json body = nlohmann::json::parse(request.body, nullptr, false);
      if (body.is_discarded()) json(response, 400, {{"ok", false}, {"message", "the request is not JSON"}});
      else {
        c.phase = Connection::Phase::Busy;
        const std::uint64_t serial = c.serial;
        // The job takes the serial and not c, because the connection may be closed while it runs.
        // The answer travels through m_done, as only the loop's thread may write to a connection.
        post([this, serial, keepAlive, body = std::move(body)] {
          Completion done;
          done.serial = serial;
          done.keepAlive = keepAlive;
          guard(done.response);
          json(done.response, 200, m_control.run(body));
          std::lock_guard<std::mutex> lock(m_doneMutex);
          m_done.push_back(std::move(done));
        });
        return;
      }
    }
    return finish(c, response, keepAlive);
  }
  const bool known = path == "/api/snapshot" || path == "/api/events" || path == "/api/plots" ||
                     path == "/api/control" || path == "/";
  // POST on "/" gets 405, since the path exists for another method; an unknown path gets 404.
  response.status = known ? 405 : 404;
  response.set_content(known ? "405: not with this method\n" : "404: no such file\n", "text/plain");
  finish(c, response, keepAlive);
}

// Answers with the newest snapshot. Without one it returns false and leaves c alone, unless late
// is set, which makes it answer 503.
bool DashboardServer::answerSnapshot(Connection& c, bool keepAlive, bool late) {
  const auto newest = m_system.since(0);
  if (newest.empty() && !late) return false;
  httplib::Response response;
  guard(response);
  if (newest.empty()) json(response, 503, {{"message", "no look at the system yet"}});
  else {
    response.status = 200;
    response.set_content(newest.back().data, "application/json");
  }
  // Cleared before finish(), which may already handle the next request in c.in. If that one waits
  // for a snapshot too, clearing afterwards would wipe its deadline and leave it Busy for good.
  c.snapshotBy = {};
  finish(c, response, keepAlive);
  return true;
}

// Turns the connection into an endless answer: there is no Content-Length, and it ends when the
// connection closes. The first event hands the page a random id, which it must send with plot
// requests so that plotRequest() finds this stream.
void DashboardServer::startStream(Connection& c, Clock::time_point now) {
  c.phase = Connection::Phase::Streaming;
  c.streamId = DashboardAccess::generateToken();
  m_streams[c.streamId] = c.serial;
  c.in.clear();
  c.out =
      "HTTP/1.1 200 OK\r\nContent-Type: text/event-stream\r\nCache-Control: no-store\r\n"
      "X-Content-Type-Options: nosniff\r\nConnection: close\r\n\r\n" +
      EventStream::format({0, "stream", nlohmann::json{{"id", c.streamId}}.dump()});
  c.lastProgress = c.lastEvent = now;
  // The newest snapshot follows at once; pump() writes.
  pump(c, now);
}

// Two connections take part: c brings the request and gets the answer, s is the stream that shows
// the samples. Subscribing needs a job, while ending a plot is answered at once and only the
// release goes to a worker.
void DashboardServer::plotRequest(Connection& c, const httplib::Request& request, bool keepAlive) {
  httplib::Response response;
  guard(response);
  const nlohmann::json body = nlohmann::json::parse(request.body, nullptr, false);
  const auto text = [&](const char* name) {
    // A missing field, or one of another type, reads as "" and is refused like an empty one. The
    // test of id and port also stops a body that is no object before "subscribe" is looked at.
    return body.is_object() && body.contains(name) && body[name].is_string() ? body[name].get<std::string>() : "";
  };
  const std::string id = text("stream");
  const std::string port = text("port");
  if (id.empty() || port.empty() || !body.contains("subscribe") || !body["subscribe"].is_boolean()) {
    json(response, 400, {{"ok", false}, {"message", "the request takes \"stream\", \"port\" and \"subscribe\""}});
    return finish(c, response, keepAlive);
  }
  const auto stream = m_streams.find(id);
  if (stream == m_streams.end()) {
    json(response, 404, {{"ok", false}, {"message", "no such event stream (the page reconnects)"}});
    return finish(c, response, keepAlive);
  }
  // at() finds it, because release() removes the id from m_streams before close() erases the
  // connection.
  Connection& s = *m_connections.at(stream->second);
  if (!body["subscribe"].get<bool>()) {
    const auto plot = s.plots.find(port);
    // An entry in plots stands for one acquire() of the pool and owes it one release(). Ending a
    // plot that is not there releases nothing and still answers ok.
    if (plot != s.plots.end()) {
      s.plots.erase(plot);
      post([this, port] { m_plots.release(port); });
    }
    json(response, 200, {{"ok", true}, {"message", "plot of " + port + " ended"}});
    return finish(c, response, keepAlive);
  }
  // Looked up before a job is posted, so a name outside the newest snapshot never reaches the
  // pool.
  const std::string kind = m_scope.portKind(port);
  if (s.plots.count(port) != 0) json(response, 200, {{"ok", true}, {"message", port + " is plotted already"}});
  else if (kind.empty()) json(response, 403, {{"ok", false}, {"message", "'" + port + "' is not a port the dashboard shows"}});
  else if (kind != "DataOutPort")
    json(response, 400, {{"ok", false}, {"message", port + " is a " + kind + "; a plot needs a DataOutPort"}});
  else if (s.plots.size() >= kPlotsPerStream)
    json(response, 429, {{"ok", false}, {"message", "a page plots at most " + std::to_string(kPlotsPerStream) + " ports"}});
  else {
    c.phase = Connection::Phase::Busy;
    const std::uint64_t serial = c.serial;
    post([this, serial, keepAlive, id, port] {
      Completion done;
      done.serial = serial;
      done.keepAlive = keepAlive;
      guard(done.response);
      try {
        done.feed = m_plots.acquire(port);
        done.streamId = id;
        done.port = port;
        json(done.response, 200, {{"ok", true}, {"message", "plotting " + port}});
      } catch (const ToolError& e) {
        // A port that cannot be plotted is answered with status 200 and "ok" false. done.feed
        // stays empty, so complete() passes on the answer and has nothing to release.
        json(done.response, 200, {{"ok", false}, {"message", e.what()}});
      }
      std::lock_guard<std::mutex> lock(m_doneMutex);
      m_done.push_back(std::move(done));
    });
    return;
  }
  finish(c, response, keepAlive);
}

// Runs on the loop's thread for each finished job. A feed goes to its stream first and the answer
// to the requester second; either of the two may have gone while the job ran.
void DashboardServer::complete(Completion& done, Clock::time_point now) {
  if (done.feed) {
    const auto stream = m_streams.find(done.streamId);
    Connection* s = stream == m_streams.end() ? nullptr : m_connections.at(stream->second).get();
    if (s != nullptr && s->plots.count(done.port) == 0) {
      // The page gets the samples from its subscription on.
      s->plots[done.port] = Subscription{done.feed, done.feed->stream().sequence()};
      if (s->out.empty()) s->lastProgress = now;
      s->out += EventStream::format({0, "plot", done.feed->description()});
      s->lastEvent = now;
      writeTo(*s, now);
    } else {
      // The page went while the port was reached, or asked twice.
      const std::string port = done.port;
      post([this, port] { m_plots.release(port); });
      // If the stream is still there and has the port already, only the extra acquire() is given
      // back and the answer stays ok.
      if (s == nullptr) json(done.response, 404, {{"ok", false}, {"message", "the event stream ended"}});
    }
  }
  const auto it = m_connections.find(done.serial);
  // With the requester gone only the answer is dropped; a plot added above stays with its stream.
  if (it == m_connections.end() || it->second->phase != Connection::Phase::Busy) return;
  finish(*it->second, done.response, done.keepAlive);
}

// Queues the answer and tries to send it at once. On return c may be closed, or already busy with
// the next request, so the caller must leave it alone.
void DashboardServer::finish(Connection& c, const httplib::Response& response, bool keepAlive) {
  c.phase = Connection::Phase::Writing;
  c.closeAfterWrite = !keepAlive;
  // The stall clock starts with the first byte queued; with older bytes still unsent it keeps
  // running.
  if (c.out.empty()) c.lastProgress = Clock::now();
  c.out += wire(response, keepAlive);
  writeTo(c, Clock::now());
}

// Appends what was published since the last pass and writes it. A reader more than 64 KiB behind
// is skipped; its positions, lastSnapshot and each plot's last, stay put, so it resumes from them
// once it has caught up.
void DashboardServer::pump(Connection& c, Clock::time_point now) {
  if (c.out.size() > kStreamBacklog) return;
  const bool wasEmpty = c.out.empty();
  const auto snapshots = m_system.since(c.lastSnapshot);
  // A snapshot replaces every one before it: only the newest goes.
  if (!snapshots.empty()) {
    c.out += EventStream::format(snapshots.back());
    c.lastSnapshot = snapshots.back().sequence;
  }
  for (auto it = c.plots.begin(); it != c.plots.end();) {
    EventStream& stream = it->second.feed->stream();
    // Read before the events are taken. Asked afterwards, the feed could publish its last event
    // and close in between, and the entry would be erased with that event unsent.
    const bool closed = stream.closed();
    bool told = false;
    for (const EventStream::Event& e : stream.since(it->second.last)) {
      c.out += EventStream::format(e);
      it->second.last = e.sequence;
      told = e.name == "plot-end";
    }
    if (!closed) {
      ++it;
      continue;
    }
    // A feed that ended without saying why (the dashboard stops) says so.
    const std::string port = it->first;
    if (!told)
      c.out += EventStream::format(
          {0, "plot-end", nlohmann::json{{"port", port}, {"message", "the plot of " + port + " ended"}}.dump()});
    // erase() frees the key, so the port was copied above; it also returns the next entry, which
    // keeps the walk valid.
    it = c.plots.erase(it);
    post([this, port] { m_plots.release(port); });
  }
  // A comment now and then keeps the connection open through proxies and
  // finds a page that went away.
  if (c.out.empty() && now - c.lastEvent >= kHeartbeat) c.out = ": idle\n\n";
  if (c.out.empty()) return;
  // Restarted only if nothing was waiting; otherwise new events would keep putting off kStallTime
  // for a reader that takes none.
  if (wasEmpty) c.lastProgress = now;
  c.lastEvent = now;
  writeTo(c, now);
}

// Gives back the pool's feeds through jobs and takes the id out of m_streams. A subscription still
// under way then finds no stream in complete(), which releases its feed.
void DashboardServer::release(Connection& c) {
  for (auto& [port, plot] : c.plots) {
    const std::string address = port;
    post([this, address] { m_plots.release(address); });
  }
  c.plots.clear();
  if (!c.streamId.empty()) m_streams.erase(c.streamId);
}

// Every end of a connection during serving comes through here, and a serial already gone is
// ignored. It destroys the Connection, so any reference to it is invalid afterwards.
void DashboardServer::close(std::uint64_t serial) {
  const auto it = m_connections.find(serial);
  if (it == m_connections.end()) return;
  release(*it->second);
  ::close(it->second->fd);
  const auto client = m_perClient.find(it->second->client);
  // Removed at 0, so that the map holds only clients with open connections and does not grow with
  // each address seen.
  if (client != m_perClient.end() && --client->second == 0) m_perClient.erase(client);
  m_connections.erase(it);
}

void DashboardServer::post(std::function<void()> job) {
  {
    std::lock_guard<std::mutex> lock(m_jobMutex);
    // Past the end of serving, jobs are dropped without a word; serve() releases what is left by
    // itself.
    if (m_jobsEnd) return;
    m_jobs.push_back(std::move(job));
  }
  m_jobReady.notify_one();
}

// Counts queued jobs only; those the workers are running come on top.
std::size_t DashboardServer::jobsWaiting() {
  std::lock_guard<std::mutex> lock(m_jobMutex);
  return m_jobs.size();
}

void DashboardServer::work() {
  for (;;) {
    std::function<void()> job;
    {
      std::unique_lock<std::mutex> lock(m_jobMutex);
      m_jobReady.wait(lock, [this] { return m_jobsEnd || !m_jobs.empty(); });
      // Tested before the queue, so the end wins over jobs still waiting.
      if (m_jobsEnd) return;
      job = std::move(m_jobs.front());
      m_jobs.pop_front();
    }
    // Runs without the lock, so that the loop can queue more meanwhile. The wake comes after the
    // job, when its Completion is already in m_done for the loop to find.
    job();
    wake();
  }
}

}  // namespace flowctl
