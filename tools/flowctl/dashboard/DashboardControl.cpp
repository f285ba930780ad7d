/*
 * Turns one JSON request from the page into one command run inside this process, and what that
 * command prints or throws into one JSON answer. run() takes the session's lock, redirects
 * std::cout and std::cerr, and hands the request to dispatch(), which picks the command by
 * "action". Component and port addresses are checked against the DashboardScope while the options
 * are filled in, so a refused one throws before its command runs. Refusals travel as exceptions up
 * to run(), which turns them into a status and a message.
 */
#include "tools/flowctl/dashboard/DashboardControl.h"

#include <iostream>
#include <sstream>

#include "tools/flowctl/commands/ConnectCommand.h"
#include "tools/flowctl/commands/DisconnectCommand.h"
#include "tools/flowctl/commands/LifecycleCommand.h"
#include "tools/flowctl/commands/ParamCommand.h"

namespace flowctl {

namespace {

// What a command writes to a stream while it runs, for the page.
struct Capture {
  // The swap needs m_text built before m_old, so their declaration order matters. The destructor
  // puts the old buffer back even when a command throws; without that the stream would keep
  // writing to a destroyed one.
  explicit Capture(std::ostream& stream) : m_stream(stream), m_old(stream.rdbuf(m_text.rdbuf())) {}
  ~Capture() { m_stream.rdbuf(m_old); }
  std::string text() const { return m_text.str(); }
  std::ostream& m_stream;
  std::ostringstream m_text;
  std::streambuf* m_old;
};

// A field left out and one that is null both read as ""; a number or other non-string is refused,
// not converted.
std::string field(const nlohmann::json& request, const char* name) {
  const auto it = request.find(name);
  if (it == request.end() || it->is_null()) return "";
  if (!it->is_string()) throw ToolError::usage(std::string("'") + name + "' must be a string");
  return it->get<std::string>();
}

std::string required(const nlohmann::json& request, const char* name) {
  const std::string value = field(request, name);
  if (value.empty()) throw ToolError::usage(std::string("'") + name + "' is missing");
  return value;
}

// The command line takes only these values (CLI11 checks them there).
std::string oneOf(const nlohmann::json& request, const char* name,
                  std::initializer_list<const char*> allowed) {
  // A field left out reads as "", so a list that contains "" makes the field optional.
  const std::string value = field(request, name);
  for (const char* a : allowed)
    if (value == a) return value;
  throw ToolError::usage(std::string("'") + name + "': '" + value + "' is not allowed");
}

// "a\nb\n" loses its last newline, then is cut after the remaining one, which gives "b". Text of
// newlines alone gives "".
std::string lastLine(std::string text) {
  while (!text.empty() && text.back() == '\n') text.pop_back();
  const auto cut = text.rfind('\n');
  return cut == std::string::npos ? text : text.substr(cut + 1);
}

}  // namespace

nlohmann::json DashboardControl::run(const nlohmann::json& request) {
  // Taken before the streams are swapped, and released after they are restored, since they belong
  // to the whole process: two requests swapping at once could restore each other's buffers.
  std::lock_guard<std::mutex> lock(m_lock);
  Capture out(std::cout);
  Capture err(std::cerr);
  // Starts as a failure, because the handlers below for anything but a ToolError set only the
  // message.
  int status = ToolError::kFailed;
  std::string message;
  try {
    status = dispatch(request);
    // std::cout's text goes last, so its final line wins; what went to std::cerr is the message
    // only when nothing was printed to std::cout.
    message = lastLine(err.text() + out.text());
  } catch (const ToolError& e) {
    status = e.status();
    message = e.what();
  } catch (const CORBA::SystemException& e) {
    // This handler has to precede the one for CORBA::Exception, its base class, which would
    // otherwise catch system exceptions too.
    message = std::string("unexpected ") + e._name() + " from the ORB";
  } catch (const CORBA::Exception& e) {
    message = std::string("unexpected CORBA exception ") + e._name();
  } catch (const std::exception& e) {
    message = e.what();
  }
  return {{"ok", status == 0}, {"status", status}, {"message", message}};
}

std::string DashboardControl::shownComponent(const nlohmann::json& request, const char* name) const {
  const std::string value = required(request, name);
  if (!m_scope.hasComponent(value))
    throw ToolError::failed("'" + value + "' is not a component the dashboard shows");
  return value;
}

std::string DashboardControl::shownPort(const nlohmann::json& request, const char* name) const {
  const std::string value = required(request, name);
  // An empty kind is how the scope says that it does not know the port.
  if (m_scope.portKind(value).empty())
    throw ToolError::failed("'" + value + "' is not a port the dashboard shows");
  return value;
}

int DashboardControl::dispatch(const nlohmann::json& request) {
  if (!request.is_object()) throw ToolError::usage("the request must be a JSON object");
  const std::string action = required(request, "action");
  for (auto a : {LifecycleCommand::Action::Activate, LifecycleCommand::Action::Deactivate,
                 LifecycleCommand::Action::Reset}) {
    // The page's action names are compared with the command's own, so the two cannot drift apart.
    if (action != LifecycleCommand::nameOf(a)) continue;
    LifecycleCommand::Options options;
    options.action = a;
    options.address = shownComponent(request, "component");
    return LifecycleCommand(options).run(m_session);
  }
  if (action == "connect") {
    ConnectCommand::Options options;
    options.first = shownPort(request, "from");
    options.second = shownPort(request, "to");
    options.subscription = oneOf(request, "subscription", {"", "flush", "new", "periodic"});
    options.flow = oneOf(request, "flow", {"", "push", "pull"});
    // A rate left out or not a number keeps the option's default. contains() comes first because
    // [] on a const object needs the key to exist.
    if (request.contains("rate") && request["rate"].is_number()) options.rate = request["rate"].get<double>();
    return ConnectCommand(options).run(m_session);
  }
  if (action == "disconnect") {
    DisconnectCommand::Options options;
    options.address = shownPort(request, "port");
    // A connection's id, or the address of the port at its other end.
    options.id = required(request, "peer");
    // A colon marks an address, which must be a shown port; an id without one goes to the command
    // as it is.
    if (options.id.find(':') != std::string::npos) options.id = shownPort(request, "peer");
    return DisconnectCommand(options).run(m_session);
  }
  if (action == "param_set") {
    ParamCommand::Options options;
    options.action = ParamCommand::Action::Set;
    options.address = shownComponent(request, "component");
    options.name = required(request, "name");
    // Not read through required(), since "" is a value a parameter may be set to; only a missing
    // or non-string one is refused.
    const auto value = request.find("value");
    if (value == request.end() || !value->is_string()) throw ToolError::usage("'value' must be a string");
    options.value = value->get<std::string>();
    return ParamCommand(options).run(m_session);
  }
  if (action == "record") {
    std::vector<std::string> ports;
    const auto given = request.find("ports");
    // Missing or null means every out-port shown. An empty list stays empty, and the recorder's
    // start() refuses it.
    if (given != request.end() && !given->is_null()) {
      if (!given->is_array()) throw ToolError::usage("'ports' must be a list of addresses");
      for (const auto& p : *given) {
        if (!p.is_string()) throw ToolError::usage("'ports' must be a list of addresses");
        const std::string address = p.get<std::string>();
        // This refuses unknown ports, whose kind is "", as well as known ones of another kind.
        if (m_scope.portKind(address) != "DataOutPort")
          throw ToolError::failed("'" + address + "' is not an out-port the dashboard shows");
        ports.push_back(address);
      }
    } else {
      ports = m_scope.portsOfKind("DataOutPort");
    }
    // std::cout is captured here, so this line becomes the answer's message.
    std::cout << m_recorder.start(m_session, ports) << std::endl;
    return 0;
  }
  if (action == "record-stop") {
    std::cout << m_recorder.stop() << std::endl;
    return 0;
  }
  throw ToolError::usage("unknown action '" + action + "'");
}

}  // namespace flowctl
