/*
 * Sends a recording into in-ports at its original pace, or faster or slower by a rate. The whole
 * file is read and parsed first, so a bad line ends the run before anything is connected or sent.
 * Next, each recorded port gets a target, whose type must fit, and a connection that yields a
 * reference to push into. Only then does the clock start, and the items go out in file order.
 * Parsers, providers and targets are all indexed by the recorded port's number.
 */
#include "tools/flowctl/ReplayCommand.h"

#include <cerrno>
#include <chrono>
#include <cstring>
#include <fstream>
#include <memory>

#include <DataPort.hh>
#include <nlohmann/json.hpp>

#include "tools/flowctl/DynamicCodec.h"
#include "tools/flowctl/PortConnection.h"
#include "tools/flowctl/RecordFormat.h"
#include "tools/flowctl/SampleParser.h"
#include "tools/flowctl/StopSignal.h"

namespace flowctl {

namespace {

RTC::Time now() {
  const auto since = std::chrono::system_clock::now().time_since_epoch();
  const auto sec = std::chrono::duration_cast<std::chrono::seconds>(since);
  // The part below a whole second: 12.25 s since the epoch gives sec 12 and nsec 250000000.
  const auto nsec = std::chrono::duration_cast<std::chrono::nanoseconds>(since - sec);
  RTC::Time tm;
  tm.sec = static_cast<CORBA::ULong>(sec.count());
  tm.nsec = static_cast<CORBA::ULong>(nsec.count());
  return tm;
}

struct Item {
  double t;
  std::size_t port;
  SampleParser::Parsed sample;
};

}  // namespace

int ReplayCommand::run(Session& session) {
  const Options& o = m_options;
  // Written as a negation so that NaN is refused too; the rate is a divisor below.
  if (!(o.rate > 0)) throw ToolError::usage("--rate must be above 0");
  std::ifstream in(o.file);
  if (!in) throw ToolError::usage("cannot read '" + o.file + "': " + std::strerror(errno));
  std::string line;
  if (!std::getline(in, line)) throw ToolError::usage(o.file + ": empty, no header");
  std::vector<RecordFormat::Port> recorded;
  try {
    recorded = RecordFormat::readHeader(line);
  } catch (const ToolError& e) {
    throw ToolError::usage(o.file + ":1: " + e.what());
  }
  // Targets are matched to recorded ports by position, so there must be one for each, or none at
  // all to use the recorded addresses.
  if (!o.targets.empty() && o.targets.size() != recorded.size())
    throw ToolError::usage(o.file + " holds " + std::to_string(recorded.size()) +
                           " ports but " + std::to_string(o.targets.size()) +
                           " ADDR:in were given");

  const DynamicCodec codec(session.orb());
  std::vector<std::unique_ptr<SampleParser>> parsers;
  for (const auto& r : recorded)
    parsers.push_back(std::make_unique<SampleParser>(codec, r.typecode.in()));

  std::vector<Item> items;
  std::size_t lineNumber = 1;
  while (std::getline(in, line)) {
    ++lineNumber;
    if (line.empty()) continue;
    const std::string where = o.file + ":" + std::to_string(lineNumber) + ": ";
    const nlohmann::json j = nlohmann::json::parse(line, nullptr, false);
    // The unsigned test refuses negative and fractional port numbers before the conversion to an
    // index.
    if (!j.is_object() || !j.contains("t") || !j["t"].is_number() || !j.contains("port") ||
        !j["port"].is_number_unsigned() || !j.contains("sample"))
      throw ToolError::usage(where + "not a sample line {\"t\":S,\"port\":I,\"sample\":...}");
    const std::size_t port = j["port"].get<std::size_t>();
    if (port >= recorded.size())
      throw ToolError::usage(where + "port " + std::to_string(port) + " is not in the header");
    try {
      std::optional<SampleParser::Parsed> parsed = parsers[port]->parse(j["sample"].dump());
      // Thrown inside the try so that it gets the file and line prefix like the parser's own
      // errors.
      if (!parsed) throw ToolError::usage("no sample in it");
      items.push_back({j["t"].get<double>(), port, *parsed});
    } catch (const ToolError& e) {
      throw ToolError::usage(where + e.what());
    }
  }

  // Each recorded port's target, connected like inject's.
  std::vector<PortHandle> targets;
  std::vector<std::unique_ptr<PortConnection>> connections;
  std::vector<RTC::InPortAny_var> providers;
  for (std::size_t i = 0; i < recorded.size(); ++i) {
    const std::string address = o.targets.empty() ? recorded[i].address : o.targets[i];
    PortHandle port = session.port(Address::parse(address));
    if (!port.portType.empty() && !port.isInPort())
      throw ToolError::failed(port.label + " is a " + port.portType +
                              "; replay needs a DataInPort (give ADDR:in for each recorded port)");
    CORBA::TypeCode_var type = DynamicCodec::portType(port.profile->properties);
    // Typecodes are compared by structure when the target publishes one. Otherwise only the names
    // are compared, and a target that names no type is accepted: TimedLong does not fit a
    // TimedDouble recording, an empty name does.
    const bool fits = CORBA::is_nil(type)
                          ? port.dataType.empty() || port.dataType == recorded[i].type
                          : type->equivalent(recorded[i].typecode.in());
    if (!fits)
      throw ToolError::failed(port.label + " carries " +
                              (CORBA::is_nil(type) ? port.dataType : DynamicCodec::typeName(type)) +
                              ", not the recorded " + recorded[i].type);
    connections.push_back(std::make_unique<PortConnection>(
        session, port, "flowctl-replay", std::vector<RTC::PortService_ptr>{port.ref.in()},
        PortConnection::Properties{
            {"dataport.interface_type", PortConnection::stringValue("CORBA_Any")},
            {"dataport.dataflow_type", PortConnection::stringValue("Push")}}));
    CORBA::Object_var published = connections.back()->reference("dataport.corba_any.inport_ref");
    if (CORBA::is_nil(published))
      throw ToolError::failed(port.label + " published no dataport.corba_any.inport_ref");
    // _narrow may itself have to ask the remote object for its type, so it goes through
    // session.remote like any other call.
    RTC::InPortAny_var provider =
        session.remote(port.label, [&] { return RTC::InPortAny::_narrow(published.in()); });
    if (CORBA::is_nil(provider))
      throw ToolError::failed(port.label +
                              " published an inport_ref that is not an RTC::InPortAny");
    providers.push_back(provider);
    targets.push_back(port);
  }

  StopSignal stop;
  const auto start = std::chrono::steady_clock::now();
  const double first = items.empty() ? 0.0 : items.front().t;
  std::size_t sent = 0;
  for (const Item& item : items) {
    // Counted from the common start, not from the previous send, so delays do not add up. With a
    // first t of 0.5 and a rate of 2, an item at t 2.5 is due (2.5 - 0.5) / 2 = 1 s after the
    // start.
    const auto due = start + std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                                 std::chrono::duration<double>((item.t - first) / o.rate));
    if (!StopSignal::sleepUntil(due)) break;
    // Built after the sleep, so that now() is the time of sending and not that of parsing.
    const CORBA::Any any = parsers[item.port]->build(item.sample, now());
    try {
      session.remote(targets[item.port].label, [&] { providers[item.port]->put(any); });
    } catch (const ToolError& e) {
      throw ToolError::failed(std::string(e.what()) + " after " + std::to_string(sent) +
                              " samples");
    }
    ++sent;
  }
  // Read before the disconnects, so a stop that comes during them does not turn a finished replay
  // into a failure.
  const bool interrupted = StopSignal::requested();
  for (auto& connection : connections) connection->disconnect();
  if (interrupted)
    throw ToolError::failed("interrupted after " + std::to_string(sent) + " of " +
                            std::to_string(items.size()) + " samples");
  return 0;
}

}  // namespace flowctl
