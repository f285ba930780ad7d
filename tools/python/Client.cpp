/*
 * Runs flowctl's commands inside this process and returns the text they would have printed. One
 * session serves the process: g_current refers to it weakly, while each open Client and each open
 * feed holds it strongly, so it ends with the last of them. The command methods share one path:
 * sessionOf() refuses a closed client, guarded() turns failures into ClientError and Printed
 * catches the output. echo() instead gives a PushedFeed, which has a connection of its own and
 * delivers samples as take() is called.
 */
#include "tools/python/Client.h"

#include <cstdlib>
#include <iostream>
#include <mutex>
#include <sstream>

#include "middleware/security/SecureTransport.h"
#include "tools/flowctl/ToolError.h"
#include "tools/flowctl/client/Address.h"
#include "tools/flowctl/client/LocalInPort.h"
#include "tools/flowctl/client/PortConnection.h"
#include "tools/flowctl/client/Session.h"
#include "tools/flowctl/client/SourceWatch.h"
#include "tools/flowctl/commands/ConnectCommand.h"
#include "tools/flowctl/commands/DisconnectCommand.h"
#include "tools/flowctl/commands/InjectCommand.h"
#include "tools/flowctl/commands/LifecycleCommand.h"
#include "tools/flowctl/commands/ListCommand.h"
#include "tools/flowctl/commands/ParamCommand.h"
#include "tools/flowctl/commands/ShowCommand.h"
#include "tools/flowctl/values/DynamicCodec.h"

namespace tavrin::python {

// The session and the settings it was opened with, kept so that a later Client can be compared
// with them.
struct Client::Shared {
  Options options;
  std::unique_ptr<flowctl::Session> session;
};

namespace {

std::mutex g_mutex;                    // guards g_current
// Weak, so that this entry does not keep the session open by itself.
std::weak_ptr<Client::Shared> g_current;

// Runs after an empty naming has been filled in, so a Client relying on the default matches one
// that spells it out. Two spellings of one address do not match.
bool same(const Client::Options& a, const Client::Options& b) {
  return a.naming == b.naming && a.security == b.security && a.identity == b.identity &&
         a.timeoutMs == b.timeoutMs;
}

// Why a TLS handshake failed, when one did, as flowctl adds it.
std::string tlsReason() {
  const std::string failure = RTC::SecureTransport::takeHandshakeFailure();
  return failure.empty() ? std::string() : " (TLS: " + failure + ")";
}

// Runs a piece of flowctl and turns its failures into flowctl's lines, as
// its command line does.
template <class Call>
auto guarded(Call&& call) -> decltype(call()) {
  try {
    return call();
  } catch (const ClientError&) {
    // Already has its final text and status. Passing it on unchanged lets guarded code call other
    // guarded code without wrapping the error twice.
    throw;
  } catch (const flowctl::ToolError& e) {
    throw ClientError(e.what() + tlsReason(), e.status());
  } catch (const CORBA::SystemException& e) {
    throw ClientError(std::string("unexpected ") + e._name() + " from the ORB", 1);
  } catch (const CORBA::Exception& e) {
    throw ClientError(std::string("unexpected CORBA exception ") + e._name(), 1);
  } catch (const std::exception& e) {
    throw ClientError(e.what() + tlsReason(), 1);
  }
}

// What a command prints on standard output, taken instead of printed.
class Printed {
 public:
  // The swap holds for the whole process: whatever writes to std::cout while this object lives
  // lands in m_text.
  Printed() : m_old(std::cout.rdbuf(m_text.rdbuf())) {}
  // Runs when the command throws as well, and before m_text is destroyed, so std::cout is not left
  // on a dead buffer.
  ~Printed() { std::cout.rdbuf(m_old); }
  std::string text() const { return m_text.str(); }

 private:
  // Declared first because the initializer of m_old already uses its buffer.
  std::ostringstream m_text;
  std::streambuf* m_old;
};

class PushedFeed final : public EchoFeed {
 public:
  // Works in dependency order: port, type, local port, connection, watch. If a step throws, the
  // destructor does not run; the members built so far go in reverse order of declaration, the
  // session last.
  PushedFeed(std::shared_ptr<Client::Shared> shared, const std::string& address,
             const std::string& subscription)
      : m_shared(std::move(shared)) {
    flowctl::Session& session = *m_shared->session;
    m_port = session.port(flowctl::Address::parse(address));
    // A port that does not tell its type is let through.
    if (!m_port.portType.empty() && !m_port.isOutPort())
      throw flowctl::ToolError::failed(m_port.label + " is a " + m_port.portType +
                                       "; echo needs a DataOutPort");
    m_type = flowctl::DynamicCodec::portType(m_port.profile->properties);
    // A port that names no data type, or plain "TimedLong", is taken as TimedLong. For another
    // name the type stays nil, and type() returns nil.
    if (CORBA::is_nil(m_type) && (m_port.dataType.empty() || m_port.dataType == "TimedLong"))
      m_type = CORBA::TypeCode::_duplicate(RTC::_tc_TimedLong);
    m_local = std::make_unique<flowctl::LocalInPort>(session);
    // Set before the connection is made, so that no sample can arrive ahead of it.
    m_local->sink().expect(m_type.in());
    m_connection = std::make_unique<flowctl::PortConnection>(
        session, m_port, "flowctl-echo", std::vector<RTC::PortService_ptr>{m_port.ref.in()},
        m_local->observerProperties(subscription, m_port));
    // Comes last because it needs the id of the finished connection.
    m_watch = std::make_unique<flowctl::SourceWatch>(session, m_port, m_connection->id());
  }

  ~PushedFeed() override {
    // close() can throw when the disconnect fails, and an exception leaving a destructor would end
    // the process.
    try {
      close();
    } catch (...) {
      // Ending anyway: the connection goes with its object.
    }
  }

  CORBA::TypeCode_ptr type() const override { return m_type.in(); }
  const std::string& label() const override { return m_port.label; }

  std::vector<CORBA::Any> take(std::chrono::milliseconds limit) override {
    // An empty m_connection marks a closed feed, which gives no samples and no error.
    if (!m_connection) return {};
    if (const auto why = m_watch->gone()) {
      // Nothing left to disconnect, or nobody to ask.
      m_local->sink().close();
      m_connection->release();
      // With the connection gone, close() skips the disconnect and only lets go of the rest.
      m_connection.reset();
      close();
      throw ClientError(*why, 1);
    }
    std::vector<CORBA::Any> out;
    for (auto& arrival : m_local->sink().take(limit)) out.push_back(std::move(arrival.sample));
    return out;
  }

  // Ends the connection and lets the session go: a closed feed does not
  // keep the client's ORB open.
  void close() override {
    // m_shared is emptied at the end of the first close(), so later calls, such as the
    // destructor's, do nothing.
    if (!m_shared) return;
    // Does its work on every way out of close(), also when the disconnect throws. The connection
    // goes before the local port, and the session reference last, since the others were built on
    // that session.
    struct LetGo {
      PushedFeed& feed;
      ~LetGo() {
        feed.m_connection.reset();
        feed.m_watch.reset();
        feed.m_local.reset();
        feed.m_port = flowctl::PortHandle{};
        feed.m_type = CORBA::TypeCode::_nil();
        // g_mutex is not recursive, so close() must not be called with it held. Under the lock, a
        // session that ends here is gone before a new Client can look for one.
        std::lock_guard<std::mutex> lock(g_mutex);
        feed.m_shared.reset();
      }
    } letGo{*this};
    if (!m_connection) return;
    m_local->sink().close();
    m_watch->stop();
    guarded([&] { m_connection->disconnect(); });
  }

 private:
  // The session stays while the feed does, whoever closes the client.
  std::shared_ptr<Client::Shared> m_shared;
  flowctl::PortHandle m_port;
  CORBA::TypeCode_var m_type;
  std::unique_ptr<flowctl::LocalInPort> m_local;  // outlives the connection
  std::unique_ptr<flowctl::PortConnection> m_connection;
  std::unique_ptr<flowctl::SourceWatch> m_watch;
};

}  // namespace

Client::Client(const Options& given) {
  Options options = given;
  if (options.naming.empty()) {
    const char* env = std::getenv("TAVRIN_NAMING");
    // The order is the given value, then TAVRIN_NAMING, then the local default. A variable set to
    // nothing counts as not set.
    options.naming = env != nullptr && *env != '\0' ? env : "127.0.0.1:2809";
  }
  // Held until the new session is stored, so two threads cannot both find none and open one each.
  std::lock_guard<std::mutex> lock(g_mutex);
  if (auto current = g_current.lock()) {
    if (!same(current->options, options))
      throw ClientError("another tavrin.Client with other settings is open in this process "
                        "(naming " + current->options.naming + "): close() it first",
                        2);
    m_shared = current;
    return;
  }
  auto shared = std::make_shared<Shared>();
  shared->options = options;
  flowctl::Session::Options session;
  session.naming = options.naming;
  session.timeoutMs = options.timeoutMs;
  session.security = options.security;
  session.identity = options.identity;
  // If this throws, g_current is unchanged and the next Client starts afresh.
  shared->session = guarded([&] { return std::make_unique<flowctl::Session>(session); });
  g_current = shared;
  m_shared = std::move(shared);
}

Client::~Client() { close(); }

// A feed that is still open counts too, even after its Client was closed.
bool Client::anyOpen() {
  std::lock_guard<std::mutex> lock(g_mutex);
  return !g_current.expired();
}

void Client::close() {
  // If this was the last holder, the session ends under the lock, before another Client can find
  // g_current expired and open a new one. Closing twice does no harm.
  std::lock_guard<std::mutex> lock(g_mutex);
  m_shared.reset();
}

namespace {

// The reference does not keep the session alive: the caller's pointer has to stay set for as long
// as it is used.
flowctl::Session& sessionOf(const std::shared_ptr<Client::Shared>& shared) {
  if (!shared) throw ClientError("this tavrin.Client is closed", 2);
  return *shared->session;
}

}  // namespace

// Asks for the json format, so the returned text is what `--format json` prints.
std::string Client::list(const std::string& path, bool prune) {
  flowctl::Session& session = sessionOf(m_shared);
  return guarded([&] {
    flowctl::ListCommand::Options o;
    o.path = path;
    o.format = "json";
    o.prune = prune;
    Printed printed;
    flowctl::ListCommand(o).run(session);
    return printed.text();
  });
}

std::string Client::show(const std::string& address) {
  flowctl::Session& session = sessionOf(m_shared);
  return guarded([&] {
    flowctl::ShowCommand::Options o;
    o.address = address;
    o.format = "json";
    Printed printed;
    flowctl::ShowCommand(o).run(session);
    return printed.text();
  });
}

std::string Client::connect(const std::string& first, const std::string& second,
                            const std::vector<std::string>& properties) {
  flowctl::Session& session = sessionOf(m_shared);
  return guarded([&] {
    flowctl::ConnectCommand::Options o;
    o.first = first;
    o.second = second;
    o.properties = properties;
    Printed printed;
    flowctl::ConnectCommand(o).run(session);
    // The command prints the connection id as a line; without the line end it can be passed to
    // disconnect() as it is.
    std::string id = printed.text();
    while (!id.empty() && (id.back() == '\n' || id.back() == '\r')) id.pop_back();
    return id;
  });
}

void Client::disconnect(const std::string& address, const std::string& peerOrId, bool all) {
  flowctl::Session& session = sessionOf(m_shared);
  guarded([&] {
    flowctl::DisconnectCommand::Options o;
    o.address = address;
    o.id = peerOrId;
    o.all = all;
    // Refused before the command runs, so leaving out the peer is not taken as a wish to drop
    // every connection.
    if (o.id.empty() && !o.all)
      throw flowctl::ToolError::usage("disconnect needs the peer port, the connection id or all=True");
    Printed printed;
    flowctl::DisconnectCommand(o).run(session);
  });
}

void Client::inject(const std::string& address, const std::vector<std::string>& values) {
  flowctl::Session& session = sessionOf(m_shared);
  guarded([&] {
    flowctl::InjectCommand::Options o;
    o.address = address;
    o.values = values;
    // The text is not read; catching it only keeps it off the standard output.
    Printed printed;
    flowctl::InjectCommand(o).run(session);
  });
}

namespace {

// Common path of the three parameter calls. paramSet() ignores the returned text, and an argument
// that an action does not use is passed empty.
std::string param(flowctl::Session& session, flowctl::ParamCommand::Action action,
                  const std::string& address, const std::string& name, const std::string& value) {
  return guarded([&] {
    flowctl::ParamCommand::Options o;
    o.action = action;
    o.address = address;
    o.name = name;
    o.value = value;
    o.format = "json";
    Printed printed;
    flowctl::ParamCommand(o).run(session);
    return printed.text();
  });
}

}  // namespace

std::string Client::paramGet(const std::string& address, const std::string& name) {
  return param(sessionOf(m_shared), flowctl::ParamCommand::Action::Get, address, name, "");
}

void Client::paramSet(const std::string& address, const std::string& name, const std::string& value) {
  param(sessionOf(m_shared), flowctl::ParamCommand::Action::Set, address, name, value);
}

std::string Client::paramList(const std::string& address) {
  return param(sessionOf(m_shared), flowctl::ParamCommand::Action::List, address, "", "");
}

// Every word other than activate, deactivate and reset selects Exit, so a caller must check the
// word before it gets here.
void Client::lifecycle(const std::string& action, const std::string& address) {
  flowctl::Session& session = sessionOf(m_shared);
  guarded([&] {
    flowctl::LifecycleCommand::Options o;
    o.address = address;
    if (action == "activate") o.action = flowctl::LifecycleCommand::Action::Activate;
    else if (action == "deactivate") o.action = flowctl::LifecycleCommand::Action::Deactivate;
    else if (action == "reset") o.action = flowctl::LifecycleCommand::Action::Reset;
    else o.action = flowctl::LifecycleCommand::Action::Exit;
    Printed printed;
    flowctl::LifecycleCommand(o).run(session);
  });
}

std::unique_ptr<EchoFeed> Client::echo(const std::string& address, const std::string& subscription) {
  // Called only for its check that the client is open; the feed takes m_shared itself and so can
  // outlive this Client.
  sessionOf(m_shared);
  return guarded([&]() -> std::unique_ptr<EchoFeed> {
    // An empty subscription is accepted and handed on as it is.
    if (!subscription.empty() && subscription != "flush" && subscription != "new" &&
        subscription != "periodic")
      throw flowctl::ToolError::usage("subscription must be flush, new or periodic, not '" +
                                      subscription + "'");
    // Built inside guarded(), so whatever the constructor throws also arrives as a ClientError.
    return std::make_unique<PushedFeed>(m_shared, address, subscription);
  });
}

}  // namespace tavrin::python
