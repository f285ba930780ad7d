/*
 * Mirrors the out-ports of a running system as channels of a Foxglove server and pumps their
 * samples to whoever subscribes. After checking the options, run() starts the server and loops:
 * look() brings the channels in line with the naming service, follow() brings the observer
 * connections in line with the subscriptions, and forward() sends what the observers took. The
 * steps share m_ports, keyed by port address, and m_observers, keyed by the channel id look() gave
 * the port. Both maps are touched on the caller's thread alone and have no lock; subscriptions
 * come over from the server's thread through wanted() and waitForChange().
 */
#include "tools/flowctl/foxglove/FoxgloveCommand.h"

#include <algorithm>
#include <iostream>
#include <set>
#include <thread>

#include "tools/flowctl/client/Address.h"
#include "tools/flowctl/dashboard/DashboardAccess.h"
#include "tools/flowctl/dashboard/DashboardCommand.h"
#include "tools/flowctl/values/DynamicCodec.h"
#include "tools/flowctl/client/LocalInPort.h"
#include "tools/flowctl/client/PeerDirectory.h"
#include "tools/flowctl/client/PortConnection.h"
#include "tools/flowctl/values/SampleText.h"
#include "tools/flowctl/client/SourceWatch.h"
#include "tools/flowctl/client/StopSignal.h"
#include "tools/flowctl/dashboard/SystemSnapshot.h"
#include "tools/flowctl/foxglove/FoxgloveServer.h"
#include "tools/flowctl/recording/JsonSchema.h"
#include "tools/flowctl/recording/McapRecording.h"

namespace flowctl {

// An out-port advertised as a channel.
struct FoxgloveCommand::Port {
  // Taken from m_nextChannel and never reused: a port that goes and comes back gets a new id.
  std::uint32_t channel = 0;
  std::string address;  // "COMPONENT:PORT"
  // The schema, the type the sink expects and the JSON text are all made from this one reference.
  CORBA::TypeCode_var type;
  // When a connection to it last failed; it is tried again a period later.
  std::chrono::steady_clock::time_point failedAt{};
};

// A connection from a subscribed out-port into the tool.
struct FoxgloveCommand::Observer {
  // Members are destroyed from the last to the first, so the in-port outlives the connection that
  // delivers into it.
  std::unique_ptr<LocalInPort> local;
  std::unique_ptr<PortConnection> connection;
  std::unique_ptr<SourceWatch> watch;
  std::unique_ptr<SampleText> text;
};

FoxgloveCommand::FoxgloveCommand(const Options& options) : m_options(options) {}

// Defaulted here, not in the header, because the unique_ptr members need Port, Observer and
// SystemSnapshot complete to delete them.
FoxgloveCommand::~FoxgloveCommand() = default;

std::string FoxgloveCommand::url(const std::string& host, int port) {
  return "ws://" + (host.find(':') != std::string::npos ? "[" + host + "]" : host) + ":" +
         std::to_string(port);
}

void FoxgloveCommand::look(Session& session, FoxgloveServer& server) {
  const SystemSnapshot::Bindings bound = PeerDirectory(session).bindings();
  // The first look uses the session's time-out. Later ones use half the period within 250 to 1000
  // ms: a period of 1000 gives 500, one of 100 gives 250, one of 5000 gives 1000.
  const auto timeout = std::chrono::milliseconds(
      m_last ? std::clamp(m_options.periodMs / 2, 250L, 1000L) : session.options().timeoutMs);
  auto snapshot =
      std::make_unique<SystemSnapshot>(SystemSnapshot::take(bound, m_last.get(), timeout));
  std::set<std::string> present;
  for (const auto& component : snapshot->json()["components"]) {
    // Ports of a dead component never reach `present`, so the loop at the end withdraws their
    // channels. A component that merely does not answer keeps its ports and channels.
    if (component["status"] == SystemSnapshot::kDead) continue;
    for (const auto& port : component["ports"]) {
      if (port["kind"] != "DataOutPort") continue;
      const std::string address =
          component["name"].get<std::string>() + ":" + port["name"].get<std::string>();
      present.insert(address);
      // The type is asked for once per appearance; a known port costs no further call.
      if (m_ports.count(address) != 0) continue;
      // A port seen for the first time: its type from its own profile.
      CORBA::TypeCode_var type;
      try {
        PortHandle handle = session.port(Address::parse(address));
        type = DynamicCodec::portType(handle.profile->properties);
        // Without a type code in the profile, only a port that names TimedLong or no type at all
        // gets a channel. Any other is passed over, and asked again at each look since it never
        // enters m_ports. The constant is duplicated because the _var releases what it holds.
        if (CORBA::is_nil(type)) {
          if (!handle.dataType.empty() && handle.dataType != "TimedLong") continue;
          type = CORBA::TypeCode::_duplicate(RTC::_tc_TimedLong);
        }
      } catch (const ToolError&) {
        present.erase(address);  // asked again at the next look
        continue;
      }
      auto p = std::make_unique<Port>();
      p->channel = m_nextChannel++;
      p->address = address;
      // Hands the reference over, leaving `type` nil; from here on only p->type may be used.
      p->type = type._retn();
      FoxgloveServer::Channel channel;
      channel.id = p->channel;
      channel.topic = McapRecording::topicOf(address);
      channel.encoding = "json";
      channel.schemaName = JsonSchema::nameOf(p->type.in());
      channel.schema = JsonSchema::of(p->type.in()).dump();
      channel.schemaEncoding = "jsonschema";
      server.advertise(channel);
      m_ports.emplace(address, std::move(p));
    }
  }
  for (auto it = m_ports.begin(); it != m_ports.end();) {
    if (present.count(it->first) != 0) {
      ++it;
      continue;
    }
    // The observer goes first, then the channel, then the entry that holds the id both are found
    // by.
    m_observers.erase(it->second->channel);
    server.unadvertise(it->second->channel);
    it = m_ports.erase(it);
  }
  // Replaced only at the end: take() reads the old look through a raw pointer, and a look that
  // throws leaves it in place for the next one.
  m_last = std::move(snapshot);
}

void FoxgloveCommand::follow(Session& session, FoxgloveServer& server) {
  // One copy serves the whole pass; a subscription that comes in meanwhile is picked up by the
  // next pass.
  const std::set<std::uint32_t> wanted = server.wanted();
  // Observers nobody wants any more, or whose source ended them, go.
  for (auto it = m_observers.begin(); it != m_observers.end();) {
    const bool gone = it->second->watch->gone().has_value();
    if (wanted.count(it->first) == 0 || gone) {
      // Only a connection its source has ended is released first; an unwanted one is left to the
      // destructors. If the channel is still wanted, the loop below connects it anew in this same
      // pass.
      if (gone) it->second->connection->release();
      it = m_observers.erase(it);
    } else {
      ++it;
    }
  }
  const auto now = std::chrono::steady_clock::now();
  for (auto& [address, port] : m_ports) {
    if (wanted.count(port->channel) == 0 || m_observers.count(port->channel) != 0) continue;
    // A port that never failed holds the clock's epoch, which normally lies far enough back for an
    // immediate try.
    if (now - port->failedAt < std::chrono::milliseconds(m_options.periodMs)) continue;
    try {
      PortHandle handle = session.port(Address::parse(address));
      auto observer = std::make_unique<Observer>();
      observer->local = std::make_unique<LocalInPort>(session);
      // Set before the connection is made, since samples may arrive as soon as it stands.
      observer->local->sink().expect(port->type.in());
      observer->connection = std::make_unique<PortConnection>(
          session, handle, "flowctl-foxglove", std::vector<RTC::PortService_ptr>{handle.ref.in()},
          observer->local->observerProperties(m_options.subscription, handle));
      observer->watch = std::make_unique<SourceWatch>(session, handle, observer->connection->id());
      observer->text = std::make_unique<SampleText>(*m_codec, port->type.in(), SampleCodec::Format::Json);
      m_observers.emplace(port->channel, std::move(observer));
    } catch (const ToolError& e) {
      // Unwinding has already destroyed the half-built observer. `now` dates from the start of the
      // pass, so one slow failure does not push back the retry of the others.
      port->failedAt = now;
      std::cerr << "flowctl: cannot follow " << address << ": " << e.what() << std::endl;
    }
  }
}

std::size_t FoxgloveCommand::forward(FoxgloveServer& server, bool wait) {
  std::size_t sent = 0;
  bool first = true;
  for (auto& [channel, observer] : m_observers) {
    // Only the first sink is waited on, and only when the pass before
    // found nothing: the loop sleeps there until a sample comes.
    const auto limit = std::chrono::milliseconds(wait && first ? 20 : 0);
    first = false;
    for (const SampleSink::Arrival& arrival : observer->local->sink().take(limit)) {
      // Arrivals are stamped on the steady clock and moved to wall time by their distance from the
      // start: one 250 ms after it gets m_startWallNs + 250000000. Setting the system clock during
      // the run therefore does not make the times jump.
      const auto since =
          std::chrono::duration_cast<std::chrono::nanoseconds>(arrival.at - m_startSteady).count();
      server.send(channel, m_startWallNs + static_cast<std::uint64_t>(since),
                  observer->text->line(arrival.sample));
      ++sent;
    }
  }
  return sent;
}

int FoxgloveCommand::run(Session& session) {
  const auto [host, port] = DashboardCommand::splitListen(m_options.listen);
  std::string token = m_options.token;
  // The allowed characters need no escaping in a URL, which matters because the server compares
  // the token from the query without decoding it. With none given, a loopback address stays open
  // and any other gets a generated token.
  if (!token.empty()) {
    if (token.size() < 16 ||
        token.find_first_not_of("0123456789abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ-_.~") !=
            std::string::npos)
      throw ToolError::usage("--token: at least 16 letters, digits or -_.~");
  } else if (!DashboardAccess::isLoopback(host)) {
    token = DashboardAccess::generateToken();
  }
  if (m_options.periodMs < 100) throw ToolError::usage("--period: at least 100 ms");
  const DynamicCodec codec(session.orb());
  m_codec = &codec;
  FoxgloveServer::Settings settings;
  settings.host = host;
  settings.port = port;
  settings.token = token;
  settings.origins = m_options.origins;
  settings.name = "flowctl foxglove";
  settings.metadata = {{"naming", session.options().naming}};
  FoxgloveServer server(settings);
  StopSignal stop;
  server.start();
  std::string line = "flowctl: foxglove on " + url(host, port);
  // Only a generated token is printed; one given by the user is not echoed.
  if (!token.empty() && m_options.token.empty()) line += ", connect to " + url(host, port) + "/?token=" + token;
  else if (!token.empty()) line += ", with the token given";
  std::cerr << line << std::endl;

  // Both clocks are read back to back to stand for one instant, and before any observer exists, so
  // no arrival can precede it.
  m_startSteady = std::chrono::steady_clock::now();
  m_startWallNs = static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::nanoseconds>(
                                                 std::chrono::system_clock::now().time_since_epoch())
                                                 .count());
  const auto period = std::chrono::milliseconds(m_options.periodMs);
  auto nextLook = std::chrono::steady_clock::now();
  bool busy = false;  // the last pass forwarded something
  while (!StopSignal::requested()) {
    if (std::chrono::steady_clock::now() >= nextLook) {
      try {
        look(session, server);
      } catch (const ToolError& e) {
        std::cerr << "flowctl: " << e.what() << std::endl;
      }
      nextLook += period;
      const auto now = std::chrono::steady_clock::now();
      // Looks that were missed are skipped, not caught up, and the rhythm is kept: with a period
      // of 1000, a look due at 5000 that ends at 7300 is followed by one at 8000.
      if (nextLook < now) nextLook += period * ((now - nextLook) / period + 1);
    }
    follow(session, server);
    if (m_observers.empty()) {
      // Nothing to forward: asleep until a subscription or the next look
      // (a quarter second at most, to see Ctrl-C).
      server.waitForChange(std::min(nextLook, std::chrono::steady_clock::now() + std::chrono::milliseconds(250)));
      busy = false;
    } else {
      // With observers up, this is where the loop pauses: after an empty pass the next may wait 20
      // ms, after one that sent something the sinks are emptied again at once.
      busy = forward(server, !busy) > 0;
    }
  }
  // Observers were built on the codec, a local of this function, so they must go before it does.
  m_observers.clear();
  server.stop();
  m_codec = nullptr;
  return 0;
}

}  // namespace flowctl
