#include "tools/flowctl/commands/RecordCommand.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <fstream>
#include <iostream>
#include <memory>

#include <nlohmann/json.hpp>

#include "tools/flowctl/values/DynamicCodec.h"
#include "middleware/base/NVUtil.h"
#include "tools/flowctl/client/LocalInPort.h"
#include "tools/flowctl/client/PeerDirectory.h"
#include "tools/flowctl/client/PortConnection.h"
#include "tools/flowctl/recording/RecordFormat.h"
#include "tools/flowctl/values/SampleText.h"
#include "tools/flowctl/client/SourceWatch.h"
#include "tools/flowctl/client/StopSignal.h"
#include "tools/flowctl/recording/McapRecording.h"

namespace flowctl {

std::vector<std::string> RecordCommand::inPortsFedBy(PeerDirectory& directory, const PortHandle& out) {
  std::vector<std::string> addresses;
  const RTC::ConnectorProfileList& list = out.profile->connector_profiles;
  for (CORBA::ULong i = 0; i < list.length(); ++i) {
    for (RTC::PortService_ptr peer : PeerDirectory::otherEnds(list[i], out.ref.in())) {
      try {
        if (CORBA::is_nil(peer)) continue;
        RTC::PortProfile_var profile = peer->get_port_profile();
        if (NVUtil::toString(profile->properties, "port.port_type") != "DataInPort") continue;
      } catch (const CORBA::SystemException&) {
        continue;
      }
      const PeerDirectory::Peer named = directory.describe(peer);
      if (named.gone || named.component.empty() || named.port.empty()) continue;
      const std::string address = named.component + ":" + named.port;
      if (std::find(addresses.begin(), addresses.end(), address) == addresses.end())
        addresses.push_back(address);
    }
  }
  return addresses;
}

std::string RecordCommand::formatFor(const std::string& file) {
  const std::string suffix = ".mcap";
  return file.size() >= suffix.size() &&
                 file.compare(file.size() - suffix.size(), suffix.size(), suffix) == 0
             ? "mcap"
             : "jsonl";
}

int RecordCommand::run(Session& session) {
  const Options& o = m_options;
  if (o.addresses.empty()) throw ToolError::usage("record needs at least one ADDR:out");
  const std::string format = o.format.empty() ? formatFor(o.file) : o.format;
  if (format != "jsonl" && format != "mcap")
    throw ToolError::usage("--format " + format + " is not jsonl or mcap");
  if (o.compression != "zstd" && o.compression != "lz4" && o.compression != "none")
    throw ToolError::usage("--compression " + o.compression + " is not zstd, lz4 or none");

  // Every port is found and typed before the file is touched.
  PeerDirectory directory(session);
  std::vector<PortHandle> ports;
  std::vector<RecordFormat::Port> recorded;
  for (const std::string& address : o.addresses) {
    PortHandle port = session.port(Address::parse(address));
    if (!port.portType.empty() && !port.isOutPort())
      throw ToolError::failed(port.label + " is a " + port.portType +
                              "; record needs a DataOutPort");
    CORBA::TypeCode_var type = DynamicCodec::portType(port.profile->properties);
    if (CORBA::is_nil(type)) {
      if (!port.dataType.empty() && port.dataType != "TimedLong")
        throw ToolError::failed(port.label + " carries " + port.dataType +
                                " but publishes no dataport.data_typecode to record it by");
      type = CORBA::TypeCode::_duplicate(RTC::_tc_TimedLong);
    }
    RecordFormat::Port r;
    r.address = address;
    r.type = DynamicCodec::typeName(type.in());
    r.typecode = type._retn();
    r.connectedTo = inPortsFedBy(directory, port);
    recorded.push_back(r);
    ports.push_back(port);
  }

  std::ofstream out;
  std::unique_ptr<McapRecording> mcap;
  if (format == "mcap") {
    McapWriter::Options options;
    options.compression = o.compression == "none" ? "" : o.compression;
    options.library = McapRecording::library();
    mcap = std::make_unique<McapRecording>(o.file, recorded, options);
  } else {
    out.open(o.file, std::ios::trunc);
    if (!out) throw ToolError::usage("cannot write '" + o.file + "': " + std::strerror(errno));
    out << RecordFormat::header(recorded).dump() << '\n' << std::flush;
  }

  const DynamicCodec codec(session.orb());
  std::vector<std::unique_ptr<SampleText>> renders;
  for (const auto& r : recorded)
    renders.push_back(
        std::make_unique<SampleText>(codec, r.typecode.in(), SampleCodec::Format::Json));

  StopSignal stop;
  // Declared in this order so that connections end before their in-ports go.
  std::vector<std::unique_ptr<LocalInPort>> locals;
  std::vector<std::unique_ptr<PortConnection>> connections;
  std::vector<std::unique_ptr<SourceWatch>> watches;
  for (std::size_t i = 0; i < ports.size(); ++i) {
    locals.push_back(std::make_unique<LocalInPort>(session));
    locals.back()->sink().expect(recorded[i].typecode.in());
    connections.push_back(std::make_unique<PortConnection>(
        session, ports[i], "flowctl-record", std::vector<RTC::PortService_ptr>{ports[i].ref.in()},
        locals.back()->observerProperties(o.subscription, ports[i], "flush")));
    watches.push_back(std::make_unique<SourceWatch>(session, ports[i], connections.back()->id()));
  }

  const auto start = std::chrono::steady_clock::now();
  // Arrivals are stamped on the monotonic clock; MCAP's log times are
  // wall-clock nanoseconds, counted from the same instant.
  const std::uint64_t startWallNs = static_cast<std::uint64_t>(
      std::chrono::duration_cast<std::chrono::nanoseconds>(
          std::chrono::system_clock::now().time_since_epoch())
          .count());
  const auto end =
      o.duration ? start + std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                               std::chrono::duration<double>(*o.duration))
                 : std::chrono::steady_clock::time_point::max();
  std::size_t written = 0;
  auto done = [&] {
    return StopSignal::requested() || (o.count && written >= *o.count) ||
           std::chrono::steady_clock::now() >= end;
  };
  struct Taken {
    SampleSink::Clock::time_point at;
    std::size_t port;
    CORBA::Any sample;
  };
  SampleSink::Clock::time_point lastAt{};
  while (!done()) {
    for (std::size_t i = 0; i < watches.size(); ++i) {
      if (const auto why = watches[i]->gone()) {
        for (auto& local : locals) local->sink().close();
        connections[i]->release();
        throw ToolError::failed(*why + " (" + std::to_string(written) + " samples recorded)");
      }
    }
    std::vector<Taken> taken;
    const auto wait = std::chrono::milliseconds(ports.size() == 1 ? 100 : 20);
    for (std::size_t i = 0; i < locals.size(); ++i)
      for (auto& arrival : locals[i]->sink().take(wait)) taken.push_back({arrival.at, i, arrival.sample});
    std::stable_sort(taken.begin(), taken.end(),
                     [](const Taken& a, const Taken& b) { return a.at < b.at; });
    for (Taken& t : taken) {
      if (o.count && written >= *o.count) break;
      // A sample of one port that came in while another port's were being
      // taken is written in the next round, after later ones, and the
      // samples of one batch share their arrival: each sample's time is at
      // least a nanosecond after the one written before, so that times in
      // the file only go forward (a reader by time and a reader by position
      // see the same order, and a range of times the same samples).
      if (lastAt != SampleSink::Clock::time_point{} && t.at <= lastAt)
        t.at = lastAt + std::chrono::nanoseconds(1);
      lastAt = t.at;
      nlohmann::ordered_json sample = nlohmann::ordered_json::parse(renders[t.port]->line(t.sample));
      if (mcap) {
        const auto since = std::chrono::duration_cast<std::chrono::nanoseconds>(t.at - start).count();
        mcap->write(t.port, startWallNs + static_cast<std::uint64_t>(since), sample);
      } else {
        nlohmann::ordered_json line;
        line["t"] = std::chrono::duration<double>(t.at - start).count();
        line["port"] = t.port;
        line["sample"] = std::move(sample);
        out << line.dump() << '\n';
      }
      ++written;
    }
    if (!mcap) {
      out.flush();
      if (!out) throw ToolError::failed("cannot write '" + o.file + "' any more");
    }
  }
  if (mcap) mcap->close();
  for (auto& local : locals) local->sink().close();
  for (auto& watch : watches) watch->stop();
  for (auto& connection : connections) {
    const std::string loss = connection->lossReport();
    connection->disconnect();
    if (!loss.empty()) std::cerr << "flowctl: " << loss << std::endl;
  }
  std::cerr << "flowctl: recorded " << written << " samples to " << o.file << std::endl;
  return 0;
}

}  // namespace flowctl
