#ifndef TAVRIN_TOOLS_FLOWCTL_FOXGLOVE_FOXGLOVESERVER_H
#define TAVRIN_TOOLS_FLOWCTL_FOXGLOVE_FOXGLOVESERVER_H

#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

namespace flowctl {

// A server of the Foxglove WebSocket protocol (subprotocol
// "foxglove.websocket.v1"), on websocketpp over asio: every client gets
// "serverInfo" and the channels advertised so far, then "advertise" and
// "unadvertise" as channels come and go; it subscribes and unsubscribes
// with ids of its own, and gets each message of a channel it subscribed
// to as a binary frame (opcode 1, its subscription id, the time of
// receipt in nanoseconds, the message). Client requests it cannot honour
// are answered with a "status" message; it offers no capabilities
// (nothing to publish, no parameters or services).
//
// Who may connect: the WebSocket handshake must carry a Host naming the
// server (as the dashboard's, against DNS rebinding) and the subprotocol;
// with a token set, the token too ("?token=T" in the address, as
// Foxglove's connection dialog can send it, or "Authorization: Bearer
// T"); without one, a browser page may connect only from one of the
// origins allowed, so that another site open in the same browser cannot
// read the system. A client that does not read its messages loses them,
// counted, once 4 MiB wait for it, rather than holding the others up.
//
// Threads: the server's own thread runs every connection; advertise(),
// unadvertise(), send() and wanted() take calls from any thread.
class FoxgloveServer {
 public:
  static constexpr const char* kSubprotocol = "foxglove.websocket.v1";

  struct Channel {
    std::uint32_t id = 0;
    std::string topic;
    std::string encoding;  // "json"
    std::string schemaName;
    std::string schema;
    std::string schemaEncoding;  // "jsonschema"
  };

  struct Settings {
    std::string host;
    int port = 0;
    std::string token;  // "" when none is required
    std::vector<std::string> origins;  // browser origins allowed without a token
    std::string name = "flowctl";
    nlohmann::json metadata = nlohmann::json::object();
  };

  explicit FoxgloveServer(Settings settings);
  ~FoxgloveServer();

  FoxgloveServer(const FoxgloveServer&) = delete;
  FoxgloveServer& operator=(const FoxgloveServer&) = delete;

  // Listens and serves on a thread of its own. Throws ToolError (failed)
  // when the address cannot be listened on.
  void start();
  // Closes every connection and ends the thread; once.
  void stop();

  void advertise(const Channel& channel);
  void unadvertise(std::uint32_t channelId);

  // One message of a channel to every client subscribed to it.
  void send(std::uint32_t channelId, std::uint64_t receivedNs, const std::string& payload);

  // The channels at least one client is subscribed to now.
  std::set<std::uint32_t> wanted() const;

  // Returns once the subscriptions changed since the last call, or at
  // `until`: the caller sleeps while nobody asks for anything.
  void waitForChange(std::chrono::steady_clock::time_point until);

  // Messages not sent to a client that did not keep up.
  std::uint64_t dropped() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> m_impl;
};

}  // namespace flowctl

#endif
