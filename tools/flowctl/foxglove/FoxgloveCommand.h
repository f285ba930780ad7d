#ifndef TAVRIN_TOOLS_FLOWCTL_FOXGLOVE_FOXGLOVECOMMAND_H
#define TAVRIN_TOOLS_FLOWCTL_FOXGLOVE_FOXGLOVECOMMAND_H

#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "tools/flowctl/client/Session.h"

namespace flowctl {

class DynamicCodec;
class FoxgloveServer;
class SystemSnapshot;

// `flowctl foxglove [--listen HOST:PORT] [--token T]`: the running system
// live in Foxglove, over its WebSocket protocol (see FoxgloveServer). Every
// out-port of the components in the naming service is a channel, with the
// topic, encoding and schema a recording of it has (see McapRecording);
// the naming service is looked at every --period ms, a port that appears
// is advertised and one whose component is gone (unbound or dead) is
// unadvertised. The first subscription to a channel connects the port to
// an in-port of the tool's own, as echo does, and the last unsubscription
// ends that connection; each sample goes to the subscribers as it arrives,
// with its time of receipt.
//
// Access: on a loopback address it is open to this machine (browser pages
// only from --allow-origin); any other address requires a token, printed
// once at start unless given with --token, which also requires it on a
// loopback one.
//
// Threads: the main thread looks, connects and forwards; the server runs
// on its own.
class FoxgloveCommand {
 public:
  static constexpr const char* kDefaultListen = "127.0.0.1:8766";

  struct Options {
    std::string listen = kDefaultListen;
    std::string token;
    long periodMs = 1000;
    std::string subscription;  // of the observer connections; "" as echo's
    std::vector<std::string> origins = {"https://app.foxglove.dev", "file://"};
  };

  explicit FoxgloveCommand(const Options& options);
  ~FoxgloveCommand();

  int run(Session& session);

  // The address to give Foxglove: "ws://HOST:PORT" (IPv6 in brackets).
  static std::string url(const std::string& host, int port);

 private:
  struct Port;
  struct Observer;

  void look(Session& session, FoxgloveServer& server);
  void follow(Session& session, FoxgloveServer& server);
  // Sends what the observers took; `wait` lets it wait a little for the
  // first sample. Returns the number sent.
  std::size_t forward(FoxgloveServer& server, bool wait);

  Options m_options;
  std::unique_ptr<SystemSnapshot> m_last;
  std::map<std::string, std::unique_ptr<Port>> m_ports;  // by "COMPONENT:PORT"
  std::map<std::uint32_t, std::unique_ptr<Observer>> m_observers;  // by channel id
  const DynamicCodec* m_codec = nullptr;  // while run() runs
  std::uint32_t m_nextChannel = 1;
  std::uint64_t m_startWallNs = 0;
  std::chrono::steady_clock::time_point m_startSteady;
};

}  // namespace flowctl

#endif
