/*
 * Offers channels to WebSocket clients: it checks each handshake, announces the channels, keeps
 * every client's subscriptions and sends samples to the subscribers as binary frames. Two sides
 * meet in Impl: the websocketpp handlers, on the thread start() launches, and the public methods,
 * on the owner's thread. One mutex guards the clients, the channels and the change flag between
 * them, and it is released before a message is sent. A subscription reaches the owner through
 * note(), waitForChange() and wanted(); samples go the other way through send(). stop() ends the
 * thread, and the destructor calls it too.
 */
#include "tools/flowctl/foxglove/FoxgloveServer.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <iostream>

#include <websocketpp/config/asio_no_tls.hpp>
#include <websocketpp/server.hpp>

#include "tools/flowctl/ToolError.h"
#include "tools/flowctl/dashboard/DashboardAccess.h"

namespace flowctl {

namespace {

using WsServer = websocketpp::server<websocketpp::config::asio>;
using Handle = websocketpp::connection_hdl;
using Json = nlohmann::json;

// What one client may hold: past these it is refused or dropped.
constexpr std::size_t kMaxClients = 64;
// Per client; one more is answered with a status message and the connection stays.
constexpr std::size_t kMaxSubscriptions = 1024;
// 4 MiB. A client above it misses samples but is not disconnected.
constexpr std::size_t kMaxBuffered = 4u << 20;  // bytes waiting to go to one client
// 64 KiB, for WebSocket messages and HTTP bodies alike.
constexpr std::size_t kMaxClientMessage = 64u << 10;

std::string lowered(std::string text) {
  // std::tolower is undefined for negative values, which a plain char may hold, hence the detour
  // through unsigned char.
  for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

// The value of `key` in a query string "a=1&token=T", "" when absent.
std::string queryValue(const std::string& resource, const std::string& key) {
  const std::size_t q = resource.find('?');
  if (q == std::string::npos) return "";
  std::size_t at = q + 1;
  // Walks the pairs between '&' signs; the first match wins and nothing is percent-decoded. In
  // "/?a=1&token=T" the first pair is "a=1", the next starts at 6 and yields "T". After the last
  // pair `at` is beyond the end, which stops the loop.
  while (at <= resource.size()) {
    std::size_t end = resource.find('&', at);
    if (end == std::string::npos) end = resource.size();
    const std::string pair = resource.substr(at, end - at);
    const std::size_t eq = pair.find('=');
    if (pair.substr(0, eq) == key) return eq == std::string::npos ? "" : pair.substr(eq + 1);
    at = end + 1;
  }
  return "";
}

// Least significant byte first, whatever the host's byte order: 0x01020304 goes out as 04 03 02
// 01.
void put32(std::string& out, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>((v >> (8 * i)) & 0xff));
}
void put64(std::string& out, std::uint64_t v) {
  for (int i = 0; i < 8; ++i) out.push_back(static_cast<char>((v >> (8 * i)) & 0xff));
}

Json channelJson(const FoxgloveServer::Channel& c) {
  return Json{{"id", c.id},         {"topic", c.topic},   {"encoding", c.encoding},
              {"schemaName", c.schemaName}, {"schema", c.schema}, {"schemaEncoding", c.schemaEncoding}};
}

}  // namespace

struct FoxgloveServer::Impl {
  struct Client {
    // The ids are chosen by the client and unique only within it. Two ids may name the same
    // channel, and each then gets its own frame.
    std::map<std::uint32_t, std::uint32_t> subscriptions;  // subscription id -> channel id
  };

  // `access` is built from the member, not from the moved-from argument; this relies on `settings`
  // being declared before it.
  explicit Impl(Settings s) : settings(std::move(s)), access(settings.host, settings.port, settings.token) {}

  Settings settings;
  DashboardAccess access;
  WsServer server;
  std::thread thread;
  // Both flags are used by start() and stop() alone, without the lock.
  bool started = false;
  bool stopped = false;

  mutable std::mutex mutex;
  std::condition_variable changed;
  bool changes = false;  // subscriptions changed since waitForChange last returned
  // A handle is a weak pointer, so it is ordered by ownership; that order holds even after the
  // connection is gone, and closed() can still find its entry.
  std::map<Handle, Client, std::owner_less<Handle>> clients;
  std::map<std::uint32_t, Channel> channels;
  // Atomic because send() counts outside the lock.
  std::atomic<std::uint64_t> dropped{0};

  // The handshake: Host, token, origin, subprotocol, room for one more.
  bool validate(Handle hdl) {
    WsServer::connection_ptr con = server.get_con_from_hdl(hdl);
    auto refuse = [&](websocketpp::http::status_code::value status, const std::string& why) {
      con->set_status(status);
      con->set_body(why + "\n");
      return false;
    };
    if (!access.hostAllowed(con->get_request_header("Host")))
      return refuse(websocketpp::http::status_code::forbidden, "Host does not name this server");
    const std::string resource = con->get_resource();
    // With a token in force the origin is not looked at. Without one, a request that carries an
    // Origin, as browsers send it, must match the list exactly, while a client that sends none
    // passes.
    if (access.required()) {
      std::string given = queryValue(resource, "token");
      const std::string authorization = con->get_request_header("Authorization");
      // The header counts only when the query has no token. "Bearer " is 7 characters in any case;
      // a shorter header cannot match, so substr(7) stays within the string.
      if (given.empty() && lowered(authorization.substr(0, 7)) == "bearer ")
        given = authorization.substr(7);
      if (!DashboardAccess::sameSecret(given, settings.token))
        return refuse(websocketpp::http::status_code::unauthorized, "a token is required");
    } else {
      const std::string origin = con->get_request_header("Origin");
      if (!origin.empty()) {
        bool allowed = false;
        for (const std::string& o : settings.origins) allowed = allowed || o == origin;
        if (!allowed)
          return refuse(websocketpp::http::status_code::forbidden,
                        "origin " + origin + " may not connect without a token");
      }
    }
    bool offered = false;
    for (const std::string& p : con->get_requested_subprotocols()) offered = offered || p == kSubprotocol;
    if (!offered)
      return refuse(websocketpp::http::status_code::bad_request,
                    std::string("the subprotocol ") + kSubprotocol + " is required");
    {
      std::lock_guard<std::mutex> lock(mutex);
      if (clients.size() >= kMaxClients)
        return refuse(websocketpp::http::status_code::service_unavailable, "too many clients");
    }
    // Must be one the client offered, which the loop above has made sure of.
    con->select_subprotocol(kSubprotocol);
    return true;
  }

  void sendText(Handle hdl, const Json& message) {
    // The error code keeps a connection that closed in the meantime from throwing; the message is
    // then lost silently.
    websocketpp::lib::error_code ec;
    server.send(hdl, message.dump(), websocketpp::frame::opcode::text, ec);
  }

  // Here level 1 goes with an operation that is not supported, level 2 with a message or
  // subscription that is refused.
  void status(Handle hdl, int level, const std::string& message) {
    sendText(hdl, Json{{"op", "status"}, {"level", level}, {"message", message}});
  }

  void opened(Handle hdl) {
    Json advertise{{"op", "advertise"}, {"channels", Json::array()}};
    {
      // Entering the client and copying the channels under one lock leaves no gap: a channel added
      // at the same moment is either in this list or reaches the client through advertise().
      std::lock_guard<std::mutex> lock(mutex);
      clients[hdl] = Client();
      for (const auto& [id, channel] : channels) advertise["channels"].push_back(channelJson(channel));
    }
    // Goes out ahead of the channel list; the empty lists tell the client that nothing can be
    // published here.
    sendText(hdl, Json{{"op", "serverInfo"},
                       {"name", settings.name},
                       {"capabilities", Json::array()},
                       {"supportedEncodings", Json::array()},
                       {"metadata", settings.metadata},
                       {"sessionId", std::to_string(std::chrono::system_clock::now().time_since_epoch().count())}});
    if (!advertise["channels"].empty()) sendText(hdl, advertise);
  }

  void closed(Handle hdl) {
    std::lock_guard<std::mutex> lock(mutex);
    // Also serves as the fail handler. A handshake that was refused never got an entry, so it
    // wakes nobody; a real client takes its subscriptions along, which may change wanted().
    if (clients.erase(hdl) != 0) note();
  }

  // Under the lock: wakes the caller of waitForChange.
  void note() {
    changes = true;
    changed.notify_all();
  }

  void message(Handle hdl, WsServer::message_ptr msg) {
    if (msg->get_opcode() != websocketpp::frame::opcode::text) {
      status(hdl, 2, "this server takes no binary messages (it offers nothing to publish)");
      return;
    }
    // With exceptions off, broken JSON gives a discarded value, which the is_object() test turns
    // away. The contains() test must precede j["op"], since a const lookup of a missing key is
    // undefined.
    const Json j = Json::parse(msg->get_payload(), nullptr, false);
    if (!j.is_object() || !j.contains("op") || !j["op"].is_string()) {
      status(hdl, 2, "not a JSON object with an \"op\"");
      return;
    }
    const std::string op = j["op"];
    if (op == "subscribe") subscribe(hdl, j);
    else if (op == "unsubscribe") unsubscribe(hdl, j);
    else status(hdl, 1, "operation '" + op + "' is not supported");
  }

  void subscribe(Handle hdl, const Json& j) {
    if (!j.contains("subscriptions") || !j["subscriptions"].is_array()) {
      status(hdl, 2, "subscribe needs a list \"subscriptions\"");
      return;
    }
    // Each entry is judged on its own, so good ones take effect beside bad ones. Complaints are
    // gathered under the lock and sent after it.
    std::vector<std::string> problems;
    {
      std::lock_guard<std::mutex> lock(mutex);
      auto client = clients.find(hdl);
      if (client == clients.end()) return;
      for (const Json& s : j["subscriptions"]) {
        if (!s.is_object() || !s.contains("id") || !s["id"].is_number_unsigned() ||
            !s.contains("channelId") || !s["channelId"].is_number_unsigned()) {
          problems.push_back("a subscription needs an \"id\" and a \"channelId\"");
          continue;
        }
        const auto id = s["id"].get<std::uint32_t>();
        const auto channel = s["channelId"].get<std::uint32_t>();
        if (channels.count(channel) == 0) {
          problems.push_back("channel " + std::to_string(channel) + " is not advertised");
        } else if (client->second.subscriptions.count(id) != 0) {
          // The earlier subscription stays as it was.
          problems.push_back("subscription id " + std::to_string(id) + " is in use");
        } else if (client->second.subscriptions.size() >= kMaxSubscriptions) {
          problems.push_back("too many subscriptions");
        } else {
          client->second.subscriptions[id] = channel;
          note();
        }
      }
    }
    for (const std::string& p : problems) status(hdl, 2, p);
  }

  void unsubscribe(Handle hdl, const Json& j) {
    if (!j.contains("subscriptionIds") || !j["subscriptionIds"].is_array()) {
      status(hdl, 2, "unsubscribe needs a list \"subscriptionIds\"");
      return;
    }
    std::lock_guard<std::mutex> lock(mutex);
    auto client = clients.find(hdl);
    if (client == clients.end()) return;
    // Unknown ids and values that are not unsigned numbers are passed over without a reply or a
    // wake-up.
    for (const Json& id : j["subscriptionIds"])
      if (id.is_number_unsigned() && client->second.subscriptions.erase(id.get<std::uint32_t>()) != 0) note();
  }

  // Copies the handles so that callers can send without holding the mutex the handlers need. Any
  // of them may have closed by the time it is used.
  std::vector<Handle> handles() const {
    std::lock_guard<std::mutex> lock(mutex);
    std::vector<Handle> out;
    for (const auto& [hdl, client] : clients) out.push_back(hdl);
    return out;
  }
};

FoxgloveServer::FoxgloveServer(Settings settings) : m_impl(std::make_unique<Impl>(std::move(settings))) {}

FoxgloveServer::~FoxgloveServer() { stop(); }

void FoxgloveServer::start() {
  Impl& d = *m_impl;
  // Silences the library's own logging; failures are reported through ToolError or the thread's
  // message.
  d.server.clear_access_channels(websocketpp::log::alevel::all);
  d.server.clear_error_channels(websocketpp::log::elevel::all);
  d.server.init_asio();
  // Lets the port be bound again soon after an earlier server on it ended.
  d.server.set_reuse_addr(true);
  d.server.set_max_message_size(kMaxClientMessage);
  d.server.set_max_http_body_size(kMaxClientMessage);
  d.server.set_open_handshake_timeout(10000);
  d.server.set_close_handshake_timeout(2000);
  // The handlers hold a plain reference to Impl, which is valid because stop() joins the thread
  // before Impl is destroyed.
  d.server.set_validate_handler([&d](Handle h) { return d.validate(h); });
  d.server.set_open_handler([&d](Handle h) { d.opened(h); });
  d.server.set_close_handler([&d](Handle h) { d.closed(h); });
  d.server.set_fail_handler([&d](Handle h) { d.closed(h); });
  d.server.set_message_handler([&d](Handle h, WsServer::message_ptr m) { d.message(h, m); });
  websocketpp::lib::error_code ec;
  websocketpp::lib::asio::error_code parsed;
  const websocketpp::lib::asio::ip::address address = websocketpp::lib::asio::ip::make_address(
      d.settings.host == "localhost" ? std::string("127.0.0.1") : d.settings.host, parsed);
  if (parsed) throw ToolError::usage("--listen: '" + d.settings.host + "' is not an IP address");
  d.server.listen(websocketpp::lib::asio::ip::tcp::endpoint(address, static_cast<unsigned short>(d.settings.port)), ec);
  if (ec)
    throw ToolError::failed("cannot listen on " + d.settings.host + ":" + std::to_string(d.settings.port) + ": " +
                            ec.message());
  d.server.start_accept(ec);
  if (ec) throw ToolError::failed("cannot accept on " + d.settings.host + ": " + ec.message());
  // Set only once the listener accepts; after an earlier throw there is no thread, and stop() does
  // nothing.
  d.started = true;
  d.thread = std::thread([&d] {
    // An exception leaving a thread function would end the whole process.
    try {
      d.server.run();
    } catch (const std::exception& e) {
      std::cerr << "flowctl: foxglove server stopped: " << e.what() << std::endl;
    }
  });
}

void FoxgloveServer::stop() {
  Impl& d = *m_impl;
  // Makes a second call harmless, as when the destructor follows an explicit stop().
  if (!d.started || d.stopped) return;
  d.stopped = true;
  websocketpp::lib::error_code ec;
  d.server.stop_listening(ec);
  // Only starts the closing handshakes; closed() then removes each client on the server's thread,
  // which is what the loop below waits for, 500 ms at most.
  for (const Handle& h : d.handles()) d.server.close(h, websocketpp::close::status::going_away, "server stops", ec);
  // Closing handshakes get a moment; then the loop ends whatever is left.
  const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(500);
  while (!d.handles().empty() && std::chrono::steady_clock::now() < until)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  // Makes run() return, without which join() would block.
  d.server.stop();
  if (d.thread.joinable()) d.thread.join();
}

void FoxgloveServer::advertise(const Channel& channel) {
  Impl& d = *m_impl;
  {
    // Stored before it is announced, so a client that connects in between finds it in its first
    // list.
    std::lock_guard<std::mutex> lock(d.mutex);
    d.channels[channel.id] = channel;
  }
  const Json message{{"op", "advertise"}, {"channels", Json::array({channelJson(channel)})}};
  for (const Handle& h : d.handles()) d.sendText(h, message);
}

void FoxgloveServer::unadvertise(std::uint32_t channelId) {
  Impl& d = *m_impl;
  {
    std::lock_guard<std::mutex> lock(d.mutex);
    // An id that is not advertised is ignored, and no client hears of it.
    if (d.channels.erase(channelId) == 0) return;
    // Subscriptions to it end with it.
    for (auto& [hdl, client] : d.clients)
      for (auto it = client.subscriptions.begin(); it != client.subscriptions.end();)
        it = it->second == channelId ? client.subscriptions.erase(it) : std::next(it);
  }
  const Json message{{"op", "unadvertise"}, {"channelIds", Json::array({channelId})}};
  for (const Handle& h : d.handles()) d.sendText(h, message);
}

void FoxgloveServer::send(std::uint32_t channelId, std::uint64_t receivedNs, const std::string& payload) {
  Impl& d = *m_impl;
  // Targets are collected under the lock and served after it, so a large payload does not hold up
  // the handlers.
  std::vector<std::pair<Handle, std::uint32_t>> to;
  {
    std::lock_guard<std::mutex> lock(d.mutex);
    for (const auto& [hdl, client] : d.clients)
      for (const auto& [subscription, channel] : client.subscriptions)
        if (channel == channelId) to.emplace_back(hdl, subscription);
  }
  for (const auto& [hdl, subscription] : to) {
    websocketpp::lib::error_code ec;
    WsServer::connection_ptr con = d.server.get_con_from_hdl(hdl, ec);
    if (ec || !con) continue;
    // The sample is skipped for this client alone, so a slow one neither piles up memory without
    // limit nor delays the others.
    if (con->get_buffered_amount() > kMaxBuffered) {
      ++d.dropped;
      continue;
    }
    std::string frame;
    // The header takes 1 + 4 + 8 = 13 bytes: kind, subscription id, time. A payload of "{}" makes
    // a frame of 15.
    frame.reserve(13 + payload.size());
    frame.push_back(1);  // message data
    put32(frame, subscription);
    put64(frame, receivedNs);
    frame += payload;
    con->send(frame, websocketpp::frame::opcode::binary);
  }
}

std::set<std::uint32_t> FoxgloveServer::wanted() const {
  std::lock_guard<std::mutex> lock(m_impl->mutex);
  // A set, so a channel with many subscribers appears once and gets one observer.
  std::set<std::uint32_t> out;
  for (const auto& [hdl, client] : m_impl->clients)
    for (const auto& [subscription, channel] : client.subscriptions) out.insert(channel);
  return out;
}

void FoxgloveServer::waitForChange(std::chrono::steady_clock::time_point until) {
  std::unique_lock<std::mutex> lock(m_impl->mutex);
  // A change noted before this call already satisfies the condition, so a subscription made since
  // the owner last read wanted() returns at once. The flag is cleared after a time-out too, and it
  // serves a single waiter.
  m_impl->changed.wait_until(lock, until, [this] { return m_impl->changes; });
  m_impl->changes = false;
}

std::uint64_t FoxgloveServer::dropped() const { return m_impl->dropped; }

}  // namespace flowctl
