#include "tools/flowctl/EchoCommand.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <iostream>

#include <DataPort.hh>

#include "tools/flowctl/DynamicCodec.h"
#include "tools/flowctl/LocalInPort.h"
#include "tools/flowctl/PortConnection.h"
#include "tools/flowctl/SampleCodec.h"
#include "tools/flowctl/SampleText.h"
#include "tools/flowctl/SourceWatch.h"
#include "tools/flowctl/StopSignal.h"

namespace flowctl {

namespace {

// False once standard output has gone (a closed pipe): nobody is reading,
// so the run ends as if stopped.
bool emit(const std::string& line) {
  if (std::fputs(line.c_str(), stdout) == EOF || std::fputc('\n', stdout) == EOF) return false;
  return true;
}

bool flushed() { return std::fflush(stdout) == 0 && !std::ferror(stdout); }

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
  auto print = [&](const CORBA::Any& sample) {
    if (headerDue) {
      CORBA::TypeCode_var own = sample.type();
      std::string names;
      for (const auto& column : SampleText::columns(own)) names += (names.empty() ? "" : ",") + column;
      headerDue = false;
      if (!emit(names)) return false;
    }
    return emit(render.line(sample));
  };
  auto done = [&] { return !outputOpen || StopSignal::requested() || (count && printed >= *count); };

  if (!o.pull) {
    LocalInPort local(session);  // outlives the connection that feeds it
    local.sink().expect(type.in());
    PortConnection connection(
        session, port, "flowctl-echo", {port.ref.in()},
        local.pushProperties(o.subscription.empty() ? "new" : o.subscription, port.dataType));
    SourceWatch watch(session, port, connection.id());
    while (!done()) {
      if (const auto why = watch.gone()) {
        // Nothing left to disconnect, or nobody to ask.
        local.sink().close();
        connection.release();
        throw ToolError::failed(*why);
      }
      for (const auto& arrival : local.sink().take(std::chrono::milliseconds(100))) {
        if (done()) break;
        outputOpen = print(arrival.sample);
        if (outputOpen) ++printed;
      }
      if (outputOpen) outputOpen = flushed();
    }
    local.sink().close();
    watch.stop();
    connection.disconnect();
    if (local.sink().overflowed() > 0)
      std::cerr << "flowctl: " << local.sink().overflowed()
                << " samples arrived faster than they could be printed and were lost" << std::endl;
    if (local.sink().foreign() > 0)
      std::cerr << "flowctl: ignored " << local.sink().foreign() << " values of type "
                << local.sink().foreignType() << ": " << port.label << " carries " << typeName
                << std::endl;
    return 0;
  }

  PortConnection connection(
      session, port, "flowctl-echo", {port.ref.in()},
      {{"dataport.interface_type", PortConnection::stringValue("CORBA_Any")},
       {"dataport.dataflow_type", PortConnection::stringValue("Pull")}});
  CORBA::Object_var published = connection.reference("dataport.corba_any.outport_ref");
  if (CORBA::is_nil(published))
    throw ToolError::failed(port.label + " published no dataport.corba_any.outport_ref");
  RTC::OutPortAny_var source =
      session.remote(port.label, [&] { return RTC::OutPortAny::_narrow(published.in()); });
  if (CORBA::is_nil(source))
    throw ToolError::failed(port.label + " published an outport_ref that is not an RTC::OutPortAny");

  SourceWatch watch(session, port, connection.id());
  const double hz = o.rate ? *o.rate : 10.0;
  const auto period = std::chrono::duration_cast<std::chrono::steady_clock::duration>(
      std::chrono::duration<double>(1.0 / hz));
  auto due = std::chrono::steady_clock::now();
  // get() cannot say "nothing new": a port with no sample to give answers
  // with a zeroed one, which is no sample anybody wrote, or repeats the
  // one it gave last.
  std::string zeroed;
  if (!CORBA::is_nil(type)) zeroed = codec.toJson(codec.fromJson(nlohmann::json::object(), type.in(), RTC::Time{0, 0})).dump();
  std::string last;
  while (!done()) {
    if (const auto why = watch.gone()) {
      connection.release();
      throw ToolError::failed(*why);
    }
    CORBA::Any_var any = session.remote(port.label, [&] { return source->get(); });
    CORBA::TypeCode_var got = any->type();
    const bool wanted = CORBA::is_nil(type) ? got->kind() != CORBA::tk_null
                                            : got->equivalent(type.in());
    if (wanted) {
      const std::string seen = codec.toJson(any.in()).dump();
      if (seen != zeroed && seen != last) {
        last = seen;
        outputOpen = print(any.in()) && flushed();
        if (outputOpen) ++printed;
      }
    }
    if (done()) break;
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

}  // namespace flowctl
