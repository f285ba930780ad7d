#include "tools/flowctl/EchoCommand.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <iostream>

#include <DataPort.hh>

#include "tools/flowctl/LocalInPort.h"
#include "tools/flowctl/PortConnection.h"
#include "tools/flowctl/SampleCodec.h"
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

bool sameSample(const RTC::TimedLong& a, const RTC::TimedLong& b) {
  return a.tm.sec == b.tm.sec && a.tm.nsec == b.tm.nsec && a.data == b.data;
}

// get() has no way to say "nothing": a port with no sample to give answers
// with a zeroed one, which is no sample anybody wrote.
bool isEmptyAnswer(const RTC::TimedLong& s) { return s.tm.sec == 0 && s.tm.nsec == 0 && s.data == 0; }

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

  StopSignal stop;
  std::size_t printed = 0;
  bool outputOpen = true;
  const std::string header = SampleCodec::header(format);
  if (!header.empty()) outputOpen = emit(header) && flushed();
  auto done = [&] { return !outputOpen || StopSignal::requested() || (count && printed >= *count); };

  if (!o.pull) {
    LocalInPort local(session);  // outlives the connection that feeds it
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
        outputOpen = emit(SampleCodec::format(arrival.sample, format));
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
      std::cerr << "flowctl: ignored " << local.sink().foreign()
                << " values that were not TimedLong (the first: " << local.sink().foreignType()
                << ")" << std::endl;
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
  std::optional<RTC::TimedLong> last;
  while (!done()) {
    if (const auto why = watch.gone()) {
      connection.release();
      throw ToolError::failed(*why);
    }
    CORBA::Any_var any = session.remote(port.label, [&] { return source->get(); });
    const RTC::TimedLong* sample = nullptr;
    if ((any.in() >>= sample) && !isEmptyAnswer(*sample) && !(last && sameSample(*last, *sample))) {
      last = *sample;
      outputOpen = emit(SampleCodec::format(*sample, format)) && flushed();
      if (outputOpen) ++printed;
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
