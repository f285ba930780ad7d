/*
 * Turns a recording back into live traffic. The header line or the MCAP channels give the list of
 * recorded ports, and an index into that list then ties together parsers, in-port targets and
 * samples. run() settles the targets, builds one parser per recorded port and parses the whole
 * file before it opens a connection, so a malformed line late in the file stops the run with
 * nothing sent. Both readers yield the same list of items, which sendAll() paces against a steady
 * clock. The connections belong to run(), which keeps them for the whole send and then disconnects
 * them.
 */
#include "tools/flowctl/commands/ReplayCommand.h"

#include <cerrno>
#include <chrono>
#include <cstring>
#include <fstream>
#include <iostream>
#include <map>
#include <memory>

#include <DataPort.hh>
#include <nlohmann/json.hpp>

#include "tools/flowctl/values/DynamicCodec.h"
#include "tools/flowctl/client/PortConnection.h"
#include "tools/flowctl/recording/RecordFormat.h"
#include "tools/flowctl/values/SampleParser.h"
#include "tools/flowctl/client/StopSignal.h"
#include "tools/flowctl/recording/McapReader.h"
#include "tools/flowctl/recording/McapRecording.h"

namespace flowctl {

namespace {

// One parsed sample, waiting to be sent. t is in seconds from whatever origin the recording uses,
// since sendAll() works with differences from the first item only; port indexes the recorded ports
// and so also the parsers.
struct Item {
  double t;
  std::size_t port;
  SampleParser::Parsed sample;
};

// An in-port fed, connected like inject's.
struct Target {
  std::size_t port;  // the recorded port whose samples it takes
  PortHandle handle;
  RTC::InPortAny_var provider;
};

// The recorded ports, from the first line of `in`.
std::vector<RecordFormat::Port> readPorts(std::istream& in, const std::string& file) {
  std::string line;
  if (!std::getline(in, line)) throw ToolError::usage(file + ": empty, no header");
  try {
    return RecordFormat::readHeader(line);
  } catch (const ToolError& e) {
    throw ToolError::usage(file + ":1: " + e.what());
  }
}

// Each recorded port's in-ports: the one given, or those the recorded
// out-port fed when it was recorded.
std::vector<std::vector<std::string>> inPortsOf(const std::vector<RecordFormat::Port>& recorded,
                                                const std::vector<std::string>& given,
                                                const std::string& file) {
  // Given addresses replace the recorded ones altogether, so their number must match exactly: two
  // addresses for three recorded ports is an error even if the file knows where the third one led.
  if (!given.empty() && given.size() != recorded.size())
    throw ToolError::usage(file + " holds " + std::to_string(recorded.size()) +
                           " ports but " + std::to_string(given.size()) +
                           " ADDR:in were given");
  std::vector<std::vector<std::string>> targetsOf(recorded.size());
  // Gathers every port without a known in-port before failing, so that one error names them all,
  // as in "A, B".
  std::string unknown;
  for (std::size_t i = 0; i < recorded.size(); ++i) {
    if (!given.empty()) {
      targetsOf[i] = {given[i]};
    } else if (recorded[i].connectedTo.empty()) {
      unknown += (unknown.empty() ? "" : ", ") + recorded[i].address;
    } else {
      targetsOf[i] = recorded[i].connectedTo;
    }
  }
  if (!unknown.empty())
    throw ToolError::usage(file + " does not say which in-ports " + unknown +
                           " fed when recorded; give an ADDR:in for each of its " +
                           std::to_string(recorded.size()) + " recorded ports, in order (" +
                           file + " ADDR:in ...)");
  return targetsOf;
}

// The sample lines after the header, each checked and parsed for its port.
std::vector<Item> readItems(std::istream& in, const std::string& file,
                            const std::vector<std::unique_ptr<SampleParser>>& parsers) {
  std::vector<Item> items;
  std::string line;
  std::size_t lineNumber = 1;
  while (std::getline(in, line)) {
    ++lineNumber;
    if (line.empty()) continue;
    const std::string where = file + ":" + std::to_string(lineNumber) + ": ";
    // With exceptions off, malformed text gives a discarded value, which is not an object and so
    // ends in the same error as a line lacking a key. The port must be an unsigned integer: -1 or
    // 0.5 is refused here rather than converted to some other index.
    const nlohmann::json j = nlohmann::json::parse(line, nullptr, false);
    if (!j.is_object() || !j.contains("t") || !j["t"].is_number() || !j.contains("port") ||
        !j["port"].is_number_unsigned() || !j.contains("sample"))
      throw ToolError::usage(where + "not a sample line {\"t\":S,\"port\":I,\"sample\":...}");
    const std::size_t port = j["port"].get<std::size_t>();
    if (port >= parsers.size())
      throw ToolError::usage(where + "port " + std::to_string(port) + " is not in the header");
    try {
      // The sample goes back to text because the parser takes text. A result without a sample is
      // thrown as a ToolError inside the try, so the catch below puts file and line in front of it
      // like any other parse error.
      std::optional<SampleParser::Parsed> parsed = parsers[port]->parse(j["sample"].dump());
      if (!parsed) throw ToolError::usage("no sample in it");
      items.push_back({j["t"].get<double>(), port, *parsed});
    } catch (const ToolError& e) {
      throw ToolError::usage(where + e.what());
    }
  }
  return items;
}

// The messages of an MCAP recording as items, paced by their log times
// (the times they were received); each parsed for its channel's port.
std::vector<Item> mcapItems(const McapReader& reader, const std::string& file,
                            const std::vector<std::unique_ptr<SampleParser>>& parsers) {
  std::map<std::uint16_t, std::size_t> portOf;  // channel id -> port index, as portsOf orders them
  // The size is taken before the insertion, so channels visited as 3, 7, 9 become ports 0, 1, 2.
  // These numbers must agree with the order of the recorded ports, because the parsers are indexed
  // by them.
  for (const auto& [id, channel] : reader.channels()) portOf.emplace(id, portOf.size());
  std::vector<Item> items;
  const std::uint64_t first = reader.messages().empty() ? 0 : reader.messages().front().logTime;
  for (const McapReader::Message& m : reader.messages()) {
    const std::size_t port = portOf.at(m.channelId);
    const std::string where = file + ": message " + std::to_string(m.sequence) + " of " +
                              reader.channels().at(m.channelId).topic + ": ";
    try {
      std::optional<SampleParser::Parsed> parsed = parsers[port]->parse(m.data);
      if (!parsed) throw ToolError::usage("no sample in it");
      // Log times are in nanoseconds: a first message at 5000000000 and one at 6500000000 give t =
      // 1.5. Converting before subtracting lets a message logged earlier than the first come out
      // negative, where unsigned arithmetic would wrap to a huge delay.
      const double t = (static_cast<double>(m.logTime) - static_cast<double>(first)) / 1e9;
      items.push_back({t, port, *parsed});
    } catch (const ToolError& e) {
      throw ToolError::usage(where + e.what());
    }
  }
  return items;
}

// Connects the in-port at `address` to take recorded port `index`'s
// samples, after checking it carries their type.
Target connectTarget(Session& session, const std::string& address, std::size_t index,
                     const RecordFormat::Port& recorded,
                     std::vector<std::unique_ptr<PortConnection>>& connections) {
  PortHandle port = session.port(Address::parse(address));
  // A port that states no port type gets past this check; the references it publishes on
  // connecting decide instead.
  if (!port.portType.empty() && !port.isInPort())
    throw ToolError::failed(port.label + " is a " + port.portType +
                            "; replay needs a DataInPort (give ADDR:in for each recorded port)");
  CORBA::TypeCode_var type = DynamicCodec::portType(port.profile->properties);
  // A published TypeCode is compared by structure, with equivalent() seeing through typedefs.
  // Without one, only the type names are left to compare, and a port that names no type at all is
  // accepted.
  const bool fits = CORBA::is_nil(type)
                        ? port.dataType.empty() || port.dataType == recorded.type
                        : type->equivalent(recorded.typecode.in());
  if (!fits)
    throw ToolError::failed(port.label + " carries " +
                            (CORBA::is_nil(type) ? port.dataType : DynamicCodec::typeName(type)) +
                            ", not the recorded " + recorded.type);
  // Stored in the caller's list before the checks that follow, so the connection outlives this
  // function and is still there while sendAll() uses the provider. With the CORBA_Any interface
  // and Push, the in-port publishes the reference that samples are put to.
  connections.push_back(std::make_unique<PortConnection>(
      session, port, "flowctl-replay", std::vector<RTC::PortService_ptr>{port.ref.in()},
      PortConnection::Properties{
          {"dataport.interface_type", PortConnection::stringValue("CORBA_Any")},
          {"dataport.dataflow_type", PortConnection::stringValue("Push")}}));
  CORBA::Object_var published = connections.back()->reference("dataport.corba_any.inport_ref");
  if (CORBA::is_nil(published))
    throw ToolError::failed(port.label + " published no dataport.corba_any.inport_ref");
  // Narrowing may itself call the remote object to ask for its type, so it runs under
  // session.remote() like put() does. A nil result means that the object is of another type.
  RTC::InPortAny_var provider =
      session.remote(port.label, [&] { return RTC::InPortAny::_narrow(published.in()); });
  if (CORBA::is_nil(provider))
    throw ToolError::failed(port.label + " published an inport_ref that is not an RTC::InPortAny");
  return {index, port, provider};
}

// Sends the items at the recorded pacing sped up by `rate`, each to the
// targets of its port, until all are sent or Ctrl-C. Returns the number sent.
std::size_t sendAll(Session& session, const std::vector<Item>& items,
                    const std::vector<std::unique_ptr<SampleParser>>& parsers,
                    std::vector<Target>& targets, double rate) {
  const auto start = std::chrono::steady_clock::now();
  const double first = items.empty() ? 0.0 : items.front().t;
  std::size_t sent = 0;
  for (const Item& item : items) {
    // Measured from the common start, not from the previous send, so the time spent in put() does
    // not add up over the run. With a first t of 2.0, an item at 5.0 and rate 2, the item is due
    // 1.5 s after the start.
    const auto due = start + std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                                 std::chrono::duration<double>((item.t - first) / rate));
    if (!StopSignal::sleepUntil(due)) break;
    // Built after the wait, so the time stamp is that of sending, and once per item, so all
    // targets of a port receive the same stamp.
    const CORBA::Any any = parsers[item.port]->build(item.sample, SampleParser::now());
    for (Target& target : targets) {
      if (target.port != item.port) continue;
      try {
        session.remote(target.handle.label, [&] { target.provider->put(any); });
      } catch (const ToolError& e) {
        // One failing target ends the whole run. The count is of items that reached all their
        // targets, not of puts: a failure at the second target of the fifth item reports 4.
        throw ToolError::failed(std::string(e.what()) + " after " + std::to_string(sent) +
                                " samples");
      }
    }
    ++sent;
  }
  return sent;
}

}  // namespace

int ReplayCommand::run(Session& session) {
  const Options& o = m_options;
  // Written as a negation so that NaN is refused too, which "rate <= 0" would let through.
  // sendAll() divides by the rate.
  if (!(o.rate > 0)) throw ToolError::usage("--rate must be above 0");
  std::ifstream in(o.file);
  if (!in) throw ToolError::usage("cannot read '" + o.file + "': " + std::strerror(errno));
  std::unique_ptr<McapReader> mcap;
  std::vector<RecordFormat::Port> recorded;
  if (McapReader::isMcap(o.file)) {
    // The stream has served to report an unreadable file with its errno text; the MCAP reader
    // opens the file by its path.
    in.close();
    mcap = std::make_unique<McapReader>(o.file);
    try {
      recorded = McapRecording::portsOf(*mcap);
    } catch (const ToolError& e) {
      throw ToolError::usage(o.file + ": " + e.what());
    }
    if (!mcap->complete())
      std::cerr << "flowctl: " << o.file << " ends before its summary (its recorder was stopped "
                << "short); replaying its " << mcap->messages().size() << " whole messages"
                << std::endl;
  } else {
    recorded = readPorts(in, o.file);
  }
  const std::vector<std::vector<std::string>> targetsOf = inPortsOf(recorded, o.targets, o.file);

  const DynamicCodec codec(session.orb());
  std::vector<std::unique_ptr<SampleParser>> parsers;
  // Kept in the order of the recorded ports, since both readers and sendAll() look parsers up by
  // port index.
  for (const auto& r : recorded)
    parsers.push_back(std::make_unique<SampleParser>(codec, r.typecode.in()));
  // A null mcap stands for JSON Lines, whose stream is now just past the header.
  const std::vector<Item> items =
      mcap ? mcapItems(*mcap, o.file, parsers) : readItems(in, o.file, parsers);

  std::vector<Target> targets;
  std::vector<std::unique_ptr<PortConnection>> connections;
  // Every target is connected before the first sample goes out, so one that is refused stops the
  // replay at zero samples. An address listed under two recorded ports gets a connection for each.
  for (std::size_t i = 0; i < recorded.size(); ++i)
    for (const std::string& address : targetsOf[i])
      targets.push_back(connectTarget(session, address, i, recorded[i], connections));

  StopSignal stop;
  const std::size_t sent = sendAll(session, items, parsers, targets, o.rate);
  // Read before disconnecting, so a Ctrl-C that comes only during the disconnects does not turn a
  // finished replay into a failed one. The error for an interrupted run is thrown after them, so
  // that its connections are taken down as well.
  const bool interrupted = StopSignal::requested();
  for (auto& connection : connections) connection->disconnect();
  if (interrupted)
    throw ToolError::failed("interrupted after " + std::to_string(sent) + " of " +
                            std::to_string(items.size()) + " samples");
  return 0;
}

}  // namespace flowctl
