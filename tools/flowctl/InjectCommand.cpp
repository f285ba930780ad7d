/*
 * Sends samples to an in-port, taken from command-line values, from a file or standard input, or
 * from a counter. Options, address, sample type and command-line values are settled in that order
 * before a connection is made, so a mistake found there leaves nothing to undo. One closure then
 * yields the next item, and one loop paces, stamps, builds and sends it. Both go by the number of
 * samples sent, which picks the value, sets the due time and is quoted when the run fails. Lines
 * of a file are parsed only as their turn comes.
 */
#include "tools/flowctl/InjectCommand.h"

#include <cerrno>
#include <chrono>
#include <cstring>
#include <fstream>
#include <functional>
#include <iostream>
#include <memory>
#include <optional>

#include <DataPort.hh>

#include "tools/flowctl/PortConnection.h"
#include "tools/flowctl/ProgressBar.h"
#include "tools/flowctl/DynamicCodec.h"
#include "tools/flowctl/SampleParser.h"
#include "tools/flowctl/StopSignal.h"

namespace flowctl {

int InjectCommand::run(Session& session) {
  const Options& o = m_options;
  if (!o.values.empty() && !o.from.empty())
    throw ToolError::usage("give VALUEs or --from, not both");
  // A count alone is enough: the samples then come from parser.counter(), a source with no end of
  // its own.
  if (o.values.empty() && o.from.empty() && !o.count)
    throw ToolError::usage("nothing to inject: give VALUEs, --from FILE or --count N");

  std::ifstream file;
  // Stays null without --from, and that null is what later selects the given values or the
  // counter.
  std::istream* lines = nullptr;
  if (o.from == "-") {
    lines = &std::cin;
  } else if (!o.from.empty()) {
    file.open(o.from);
    if (!file) throw ToolError::usage("cannot read '" + o.from + "': " + std::strerror(errno));
    lines = &file;
  }
  const std::string source = o.from == "-" ? "standard input" : o.from;

  const Address address = Address::parse(o.address);
  // The reference of a bare RTC::InPortAny (what `connect --bare` on an
  // in-port prints) takes TimedLong samples straight, with no connection
  // made: an identity with the data permission alone can feed it.
  RTC::InPortAny_var bare;
  if (address.isReference() && !address.hasPort()) {
    CORBA::Object_var obj = session.resolve(address);
    // An object that is also a PortService is left to the ordinary route below, which makes a
    // connection.
    const bool isInPort = session.remote(address.label(), [&] {
      return obj->_is_a("IDL:RTC/InPortAny:1.0") && !obj->_is_a("IDL:RTC/PortService:1.0");
    });
    if (isInPort) bare = RTC::InPortAny::_narrow(obj.in());
  }
  PortHandle port;
  if (CORBA::is_nil(bare)) {
    port = session.port(address);
  } else {
    port.label = address.label();
    // Gives the property lookup below a profile to read, since a bare in-port has been asked for
    // none.
    port.profile = new RTC::PortProfile;
  }
  if (!port.portType.empty() && !port.isInPort())
    throw ToolError::failed(port.label + " is a " + port.portType + "; inject needs a DataInPort");

  // Samples are built for the port's own type, which its profile carries;
  // a port that names no type carries TimedLong.
  const DynamicCodec codec(session.orb());
  CORBA::TypeCode_var type = DynamicCodec::portType(port.profile->properties);
  if (CORBA::is_nil(type)) {
    if (!port.dataType.empty() && port.dataType != "TimedLong")
      throw ToolError::failed(port.label + " carries " + port.dataType +
                              " but publishes no dataport.data_typecode to build it from");
    // The _var releases what it holds, so it needs a reference of its own to the shared constant.
    type = CORBA::TypeCode::_duplicate(RTC::_tc_TimedLong);
  }
  const SampleParser parser(codec, type.in());

  // Everything the command line holds is checked before anything is sent.
  std::vector<SampleParser::Parsed> given;
  for (const auto& value : o.values) {
    std::optional<SampleParser::Parsed> parsed = parser.parse(value);
    if (!parsed) throw ToolError::usage("malformed value '" + value + "': no sample in it");
    given.push_back(*parsed);
  }
  if (given.empty() && lines == nullptr) parser.counter(0);  // a type without numeric data says so now

  // Stays empty for a bare in-port; declared out here so that the connection lasts through the
  // sending loop.
  std::optional<PortConnection> connection;
  RTC::InPortAny_var target = bare;
  if (CORBA::is_nil(target)) {
    connection.emplace(
        session, port, "flowctl-inject", std::vector<RTC::PortService_ptr>{port.ref.in()},
        PortConnection::Properties{
            {"dataport.interface_type", PortConnection::stringValue("CORBA_Any")},
            {"dataport.dataflow_type", PortConnection::stringValue("Push")}});
    CORBA::Object_var published = connection->reference("dataport.corba_any.inport_ref");
    if (CORBA::is_nil(published))
      throw ToolError::failed(port.label + " published no dataport.corba_any.inport_ref");
    target = session.remote(port.label, [&] { return RTC::InPortAny::_narrow(published.in()); });
    if (CORBA::is_nil(target))
      throw ToolError::failed(port.label + " published an inport_ref that is not an RTC::InPortAny");
  }

  std::size_t lineNumber = 0;
  std::size_t sent = 0;
  // The next sample, or false when the source is done.
  auto next = [&](SampleParser::Parsed& out) -> bool {
    // Checked before reading, so that reaching --count consumes no further line of input.
    if (o.count && sent >= *o.count) return false;
    if (lines != nullptr) {
      std::string line;
      while (std::getline(*lines, line)) {
        ++lineNumber;
        try {
          std::optional<SampleParser::Parsed> parsed = parser.parse(line);
          // A line without a sample is passed over but has been counted, which keeps the reported
          // line numbers those of the input.
          if (!parsed) continue;
          out = *parsed;
          return true;
        } catch (const ToolError& e) {
          throw ToolError::usage(source + ":" + std::to_string(lineNumber) + ": " + e.what() +
                                 " (" + std::to_string(sent) + " samples sent before it)");
        }
      }
      return false;
    }
    if (!given.empty()) {
      // Without --count the values go out once; with it they repeat. Three values and --count 5
      // send numbers 0, 1, 2, 0, 1.
      if (!o.count && sent >= given.size()) return false;
      out = given[sent % given.size()];
      return true;
    }
    out = parser.counter(sent);
    return true;
  };

  // Zero stands for an unknown length, as when lines are read without --count; the interruption
  // message then omits its "of N" part.
  const std::size_t total = o.count ? *o.count : (lines == nullptr ? given.size() : 0);
  StopSignal stop;
  ProgressBar bar(total);
  const auto start = std::chrono::steady_clock::now();
  SampleParser::Parsed item{};
  while (!StopSignal::requested() && next(item)) {
    if (o.rate && sent > 0) {
      // Due times are reckoned from the start, not from the last send, so delays do not add up: at
      // --rate 4, the sample with sent == 8 is due 2 seconds after the start.
      const auto due = start + std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                                   std::chrono::duration<double>(sent / *o.rate));
      if (!StopSignal::sleepUntil(due)) break;
    }
    // Stamped after the wait, so that the sample carries the time it is sent and not the time it
    // was parsed.
    const CORBA::Any any = parser.build(item, SampleParser::now());
    try {
      session.remote(port.label, [&] { target->put(any); });
    } catch (const ToolError& e) {
      throw ToolError::failed(std::string(e.what()) + " after " + std::to_string(sent) +
                              " samples");
    }
    // Counted only once put() has returned, so the failure message above leaves out the sample
    // that failed.
    ++sent;
    bar.update(sent);
  }
  bar.finish();
  // Read before disconnecting, so that a stop requested during the disconnect does not turn a
  // completed run into a failure.
  const bool interrupted = StopSignal::requested();
  // Comes before the throw below, so that an interrupted run also takes its connection down.
  if (connection) connection->disconnect();
  if (interrupted) {
    throw ToolError::failed("interrupted after " + std::to_string(sent) +
                            (total > 0 ? " of " + std::to_string(total) : std::string()) +
                            " samples");
  }
  return 0;
}

}  // namespace flowctl
