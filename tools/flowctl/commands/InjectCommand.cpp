#include "tools/flowctl/commands/InjectCommand.h"

#include <cerrno>
#include <chrono>
#include <cstring>
#include <fstream>
#include <functional>
#include <iostream>
#include <memory>
#include <optional>

#include <DataPort.hh>

#include "tools/flowctl/client/PortConnection.h"
#include "tools/flowctl/client/ProgressBar.h"
#include "tools/flowctl/values/DynamicCodec.h"
#include "tools/flowctl/values/SampleParser.h"
#include "tools/flowctl/client/StopSignal.h"

namespace flowctl {

namespace {

// The lines the samples are read from (--from; "-": standard input), or
// null when they come from the command line or the counter.
std::istream* openLines(const std::string& from, std::ifstream& file) {
  if (from == "-") return &std::cin;
  if (from.empty()) return nullptr;
  file.open(from);
  if (!file) throw ToolError::usage("cannot read '" + from + "': " + std::strerror(errno));
  return &file;
}

// The reference of a bare RTC::InPortAny (what `connect --bare` on an
// in-port prints) takes TimedLong samples straight, with no connection
// made: an identity with the data permission alone can feed it. Nil for
// every other address.
RTC::InPortAny_ptr bareInPort(Session& session, const Address& address) {
  if (!address.isReference() || address.hasPort()) return RTC::InPortAny::_nil();
  CORBA::Object_var obj = session.resolve(address);
  const bool isInPort = session.remote(address.label(), [&] {
    return obj->_is_a("IDL:RTC/InPortAny:1.0") && !obj->_is_a("IDL:RTC/PortService:1.0");
  });
  return isInPort ? RTC::InPortAny::_narrow(obj.in()) : RTC::InPortAny::_nil();
}

// The in-port to feed: found through the session, or, for a bare
// in-port, a handle that only names it.
PortHandle targetPort(Session& session, const Address& address, bool bare) {
  PortHandle port;
  if (!bare) {
    port = session.port(address);
  } else {
    port.label = address.label();
    port.profile = new RTC::PortProfile;
  }
  if (!port.portType.empty() && !port.isInPort())
    throw ToolError::failed(port.label + " is a " + port.portType + "; inject needs a DataInPort");
  return port;
}

// Samples are built for the port's own type, which its profile carries;
// a port that names no type carries TimedLong.
CORBA::TypeCode_ptr sampleType(const PortHandle& port) {
  CORBA::TypeCode_var type = DynamicCodec::portType(port.profile->properties);
  if (CORBA::is_nil(type)) {
    if (!port.dataType.empty() && port.dataType != "TimedLong")
      throw ToolError::failed(port.label + " carries " + port.dataType +
                              " but publishes no dataport.data_typecode to build it from");
    type = CORBA::TypeCode::_duplicate(RTC::_tc_TimedLong);
  }
  return type._retn();
}

std::vector<SampleParser::Parsed> parseValues(const SampleParser& parser,
                                              const std::vector<std::string>& values) {
  std::vector<SampleParser::Parsed> given;
  for (const auto& value : values) {
    std::optional<SampleParser::Parsed> parsed = parser.parse(value);
    if (!parsed) throw ToolError::usage("malformed value '" + value + "': no sample in it");
    given.push_back(*parsed);
  }
  return given;
}

// Makes the bare push connection whose provider takes the samples, and
// returns that provider.
RTC::InPortAny_ptr connectToProvider(Session& session, const PortHandle& port,
                                     std::optional<PortConnection>& connection) {
  connection.emplace(
      session, port, "flowctl-inject", std::vector<RTC::PortService_ptr>{port.ref.in()},
      PortConnection::Properties{
          {"dataport.interface_type", PortConnection::stringValue("CORBA_Any")},
          {"dataport.dataflow_type", PortConnection::stringValue("Push")}});
  CORBA::Object_var published = connection->reference("dataport.corba_any.inport_ref");
  if (CORBA::is_nil(published))
    throw ToolError::failed(port.label + " published no dataport.corba_any.inport_ref");
  RTC::InPortAny_var target =
      session.remote(port.label, [&] { return RTC::InPortAny::_narrow(published.in()); });
  if (CORBA::is_nil(target))
    throw ToolError::failed(port.label + " published an inport_ref that is not an RTC::InPortAny");
  return target._retn();
}

// Where the samples come from, in the order they are sent: the lines of
// the file, the VALUEs, or the counter; --count bounds each.
class SampleSource {
 public:
  SampleSource(const SampleParser& parser, std::istream* lines, std::string name,
               std::vector<SampleParser::Parsed> given, std::optional<std::size_t> count)
      : m_parser(parser), m_lines(lines), m_name(std::move(name)), m_given(std::move(given)),
        m_count(count) {}

  // The next sample, or false when the source is done. `sent`: the samples
  // sent so far.
  bool next(std::size_t sent, SampleParser::Parsed& out) {
    if (m_count && sent >= *m_count) return false;
    if (m_lines != nullptr) return nextLine(sent, out);
    if (!m_given.empty()) {
      if (!m_count && sent >= m_given.size()) return false;
      out = m_given[sent % m_given.size()];
      return true;
    }
    out = m_parser.counter(sent);
    return true;
  }

 private:
  bool nextLine(std::size_t sent, SampleParser::Parsed& out) {
    std::string line;
    while (std::getline(*m_lines, line)) {
      ++m_lineNumber;
      try {
        std::optional<SampleParser::Parsed> parsed = m_parser.parse(line);
        if (!parsed) continue;
        out = *parsed;
        return true;
      } catch (const ToolError& e) {
        throw ToolError::usage(m_name + ":" + std::to_string(m_lineNumber) + ": " + e.what() +
                               " (" + std::to_string(sent) + " samples sent before it)");
      }
    }
    return false;
  }

  const SampleParser& m_parser;
  std::istream* m_lines;
  std::string m_name;
  std::vector<SampleParser::Parsed> m_given;
  std::optional<std::size_t> m_count;
  std::size_t m_lineNumber = 0;
};

// Sends what `source` gives, spaced by `rate`, until it is done or Ctrl-C.
// Returns the number sent.
std::size_t sendAll(Session& session, const PortHandle& port, RTC::InPortAny_ptr target,
                    const SampleParser& parser, SampleSource& source,
                    const std::optional<double>& rate, std::size_t total) {
  std::size_t sent = 0;
  ProgressBar bar(total);
  const auto start = std::chrono::steady_clock::now();
  SampleParser::Parsed item{};
  while (!StopSignal::requested() && source.next(sent, item)) {
    if (rate && sent > 0) {
      const auto due = start + std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                                   std::chrono::duration<double>(sent / *rate));
      if (!StopSignal::sleepUntil(due)) break;
    }
    const CORBA::Any any = parser.build(item, SampleParser::now());
    try {
      session.remote(port.label, [&] { target->put(any); });
    } catch (const ToolError& e) {
      throw ToolError::failed(std::string(e.what()) + " after " + std::to_string(sent) +
                              " samples");
    }
    ++sent;
    bar.update(sent);
  }
  bar.finish();
  return sent;
}

}  // namespace

int InjectCommand::run(Session& session) {
  const Options& o = m_options;
  if (!o.values.empty() && !o.from.empty())
    throw ToolError::usage("give VALUEs or --from, not both");
  if (o.values.empty() && o.from.empty() && !o.count)
    throw ToolError::usage("nothing to inject: give VALUEs, --from FILE or --count N");

  std::ifstream file;
  std::istream* lines = openLines(o.from, file);
  const std::string sourceName = o.from == "-" ? "standard input" : o.from;

  const Address address = Address::parse(o.address);
  RTC::InPortAny_var bare = bareInPort(session, address);
  const PortHandle port = targetPort(session, address, !CORBA::is_nil(bare));
  const DynamicCodec codec(session.orb());
  CORBA::TypeCode_var type = sampleType(port);
  const SampleParser parser(codec, type.in());

  // Everything the command line holds is checked before anything is sent.
  std::vector<SampleParser::Parsed> given = parseValues(parser, o.values);
  if (given.empty() && lines == nullptr) parser.counter(0);  // a type without numeric data says so now

  std::optional<PortConnection> connection;
  RTC::InPortAny_var target =
      CORBA::is_nil(bare) ? connectToProvider(session, port, connection) : bare._retn();

  const std::size_t total = o.count ? *o.count : (lines == nullptr ? given.size() : 0);
  SampleSource source(parser, lines, sourceName, std::move(given), o.count);
  StopSignal stop;
  const std::size_t sent = sendAll(session, port, target.in(), parser, source, o.rate, total);
  const bool interrupted = StopSignal::requested();
  if (connection) connection->disconnect();
  if (interrupted) {
    throw ToolError::failed("interrupted after " + std::to_string(sent) +
                            (total > 0 ? " of " + std::to_string(total) : std::string()) +
                            " samples");
  }
  return 0;
}

}  // namespace flowctl
