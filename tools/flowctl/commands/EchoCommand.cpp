#include "tools/flowctl/commands/EchoCommand.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>
#include <iostream>

#include <DataPort.hh>

#include "tools/flowctl/values/DynamicCodec.h"
#include "tools/flowctl/client/LocalInPort.h"
#include "tools/flowctl/client/PortConnection.h"
#include "tools/flowctl/values/SampleCodec.h"
#include "tools/flowctl/values/SampleText.h"
#include "tools/flowctl/client/SourceWatch.h"
#include "tools/flowctl/client/StopSignal.h"

namespace flowctl {

namespace {

// False once standard output has gone (a closed pipe): nobody is reading,
// so the run ends as if stopped.
bool emit(const std::string& line) {
  if (std::fputs(line.c_str(), stdout) == EOF || std::fputc('\n', stdout) == EOF) return false;
  return true;
}

bool flushed() { return std::fflush(stdout) == 0 && !std::ferror(stdout); }

// What both ways of echoing share: the port, its sample type and the
// printing, with the count of lines printed and whether output still goes.
struct Echo {
  Session& session;
  PortHandle& port;
  const EchoCommand::Options& o;
  const DynamicCodec& codec;
  CORBA::TypeCode_ptr type;  // nil: each value read by its own type
  const std::string& typeName;
  const std::function<bool(const CORBA::Any&)>& print;
  const std::function<bool()>& done;
  bool& outputOpen;
  std::size_t& printed;
};

// Samples pushed into a local in-port that the port feeds.
int echoPushed(Echo& e) {
  LocalInPort local(e.session);  // outlives the connection that feeds it
  local.sink().expect(e.type);
  PortConnection connection(
      e.session, e.port, "flowctl-echo", {e.port.ref.in()},
      local.observerProperties(e.o.subscription, e.port));
  SourceWatch watch(e.session, e.port, connection.id());
  while (!e.done()) {
    if (const auto why = watch.gone()) {
      // Nothing left to disconnect, or nobody to ask.
      local.sink().close();
      connection.release();
      throw ToolError::failed(*why);
    }
    for (const auto& arrival : local.sink().take(std::chrono::milliseconds(100))) {
      if (e.done()) break;
      e.outputOpen = e.print(arrival.sample);
      if (e.outputOpen) ++e.printed;
    }
    if (e.outputOpen) e.outputOpen = flushed();
  }
  local.sink().close();
  watch.stop();
  const std::string loss = connection.lossReport();
  connection.disconnect();
  if (!loss.empty()) std::cerr << "flowctl: " << loss << std::endl;
  if (local.sink().overflowed() > 0)
    std::cerr << "flowctl: " << local.sink().overflowed()
              << " samples arrived faster than they could be printed and were lost" << std::endl;
  if (local.sink().foreign() > 0)
    std::cerr << "flowctl: ignored " << local.sink().foreign() << " values of type "
              << local.sink().foreignType() << ": " << e.port.label << " carries " << e.typeName
              << std::endl;
  return 0;
}

// Samples fetched from the port at --rate, skipping repeats.
int echoPulled(Echo& e) {
  PortConnection connection(
      e.session, e.port, "flowctl-echo", {e.port.ref.in()},
      {{"dataport.interface_type", PortConnection::stringValue("CORBA_Any")},
       {"dataport.dataflow_type", PortConnection::stringValue("Pull")}});
  CORBA::Object_var published = connection.reference("dataport.corba_any.outport_ref");
  if (CORBA::is_nil(published))
    throw ToolError::failed(e.port.label + " published no dataport.corba_any.outport_ref");
  RTC::OutPortAny_var source =
      e.session.remote(e.port.label, [&] { return RTC::OutPortAny::_narrow(published.in()); });
  if (CORBA::is_nil(source))
    throw ToolError::failed(e.port.label + " published an outport_ref that is not an RTC::OutPortAny");

  SourceWatch watch(e.session, e.port, connection.id());
  const double hz = e.o.rate ? *e.o.rate : 10.0;
  const auto period = std::chrono::duration_cast<std::chrono::steady_clock::duration>(
      std::chrono::duration<double>(1.0 / hz));
  auto due = std::chrono::steady_clock::now();
  // get() cannot say "nothing new": a port with no sample to give answers
  // with a zeroed one, which is no sample anybody wrote, or repeats the
  // one it gave last.
  std::string zeroed;
  if (!CORBA::is_nil(e.type)) zeroed = e.codec.toJson(e.codec.fromJson(nlohmann::json::object(), e.type, RTC::Time{0, 0})).dump();
  std::string last;
  while (!e.done()) {
    if (const auto why = watch.gone()) {
      connection.release();
      throw ToolError::failed(*why);
    }
    CORBA::Any_var any = e.session.remote(e.port.label, [&] { return source->get(); });
    CORBA::TypeCode_var got = any->type();
    const bool wanted =
        CORBA::is_nil(e.type) ? got->kind() != CORBA::tk_null : got->equivalent(e.type);
    if (wanted) {
      const std::string seen = e.codec.toJson(any.in()).dump();
      if (seen != zeroed && seen != last) {
        last = seen;
        e.outputOpen = e.print(any.in()) && flushed();
        if (e.outputOpen) ++e.printed;
      }
    }
    if (e.done()) break;
    due += period;
    // In short steps, so that a slow --rate does not hide a source that went.
    bool stopped = false;
    while (!stopped && !watch.gone() && std::chrono::steady_clock::now() < due)
      stopped = !StopSignal::sleepUntil(
          std::min(due, std::chrono::steady_clock::now() + std::chrono::milliseconds(100)));
    if (stopped) break;
  }
  watch.stop();
  connection.disconnect();
  return 0;
}

}  // namespace

int EchoCommand::run(Session& session) {
  const Options& o = m_options;
  if (o.rate && !o.pull) throw ToolError::usage("--rate applies to --pull only");
  if (o.pull && !o.subscription.empty())
    throw ToolError::usage("--subscription applies to pushed samples, not to --pull");
  const SampleCodec::Format format = SampleCodec::formatNamed(o.format);
  std::optional<std::size_t> count = o.count;
  if (o.once) count = 1;

  PortHandle port = session.port(Address::parse(o.address));
  if (!port.portType.empty() && !port.isOutPort())
    throw ToolError::failed(port.label + " is a " + port.portType + "; echo needs a DataOutPort");

  // The port's sample type, from its profile; a port that names none
  // carries TimedLong, and one that names another type without its
  // TypeCode gets each value read by its own type.
  const DynamicCodec codec(session.orb());
  CORBA::TypeCode_var type = DynamicCodec::portType(port.profile->properties);
  if (CORBA::is_nil(type) && (port.dataType.empty() || port.dataType == "TimedLong"))
    type = CORBA::TypeCode::_duplicate(RTC::_tc_TimedLong);
  const std::string typeName =
      CORBA::is_nil(type) ? port.dataType : DynamicCodec::typeName(type);
  const SampleText render(codec, type.in(), format);

  StopSignal stop;
  std::size_t printed = 0;
  bool outputOpen = true;
  std::string header = render.header();
  if (!header.empty()) outputOpen = emit(header) && flushed();
  // Without a type to go by, the csv header follows the first sample.
  bool headerDue = header.empty() && format == SampleCodec::Format::Csv;
  const std::function<bool(const CORBA::Any&)> print = [&](const CORBA::Any& sample) {
    if (headerDue) {
      CORBA::TypeCode_var own = sample.type();
      std::string names;
      for (const auto& column : SampleText::columns(own)) names += (names.empty() ? "" : ",") + column;
      headerDue = false;
      if (!emit(names)) return false;
    }
    return emit(render.line(sample));
  };
  const std::function<bool()> done = [&] { return !outputOpen || StopSignal::requested() || (count && printed >= *count); };

  Echo echo{session, port, o, codec, type.in(), typeName, print, done, outputOpen, printed};
  return o.pull ? echoPulled(echo) : echoPushed(echo);
}

}  // namespace flowctl
