#ifndef TAVRIN_TOOLS_FLOWCTL_RECORDING_MCAPRECORDING_H
#define TAVRIN_TOOLS_FLOWCTL_RECORDING_MCAPRECORDING_H

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "tools/flowctl/recording/RecordFormat.h"
#include "tools/flowctl/recording/McapReader.h"
#include "tools/flowctl/recording/McapWriter.h"

namespace flowctl {

// A recording of ports in MCAP, as record writes it and replay reads it.
// One channel a recorded port: its topic "COMPONENT/PORT" (the address
// with the port's ':' made a '/', "Tavrin0.rtc/out"), message encoding
// "json" (each message the sample as `echo --format json` prints it), a
// "jsonschema" schema built from the port's type code (one schema a type,
// shared by its channels), and metadata naming what replay needs to
// rebuild samples exactly:
//   tavrin.address       "Tavrin0.rtc:out"
//   tavrin.type          the IDL name, for people reading it
//   tavrin.typecode      the TypeCode, a CDR encapsulation in base64
//   tavrin.connected_to  the in-ports it fed, a JSON array of addresses
// A message's log time is the time it was received, its publish time its
// own time stamp "tm" (the log time for a type without one), both in
// nanoseconds since the epoch.
//
// Threads: one caller at a time.
class McapRecording {
 public:
  static constexpr const char* kAddress = "tavrin.address";
  static constexpr const char* kType = "tavrin.type";
  static constexpr const char* kTypeCode = "tavrin.typecode";
  static constexpr const char* kConnectedTo = "tavrin.connected_to";

  // Creates the file with one channel a port. Throws ToolError.
  McapRecording(const std::string& path, const std::vector<RecordFormat::Port>& ports,
                const McapWriter::Options& options);

  void write(std::size_t port, std::uint64_t receivedNs, const nlohmann::ordered_json& sample);
  void flush() { m_writer.flush(); }
  void close() { m_writer.close(); }

  // "Tavrin0.rtc:out" -> "Tavrin0.rtc/out".
  static std::string topicOf(const std::string& address);

  // A sample's own time stamp in nanoseconds, or `otherwise` when it has none.
  static std::uint64_t stampOf(const nlohmann::ordered_json& sample, std::uint64_t otherwise);

  // The recorded ports of a file read, one a channel in the order of their
  // ids, from their metadata; a channel that lacks the type code (a file
  // not written by record) is refused, naming its topic. Throws ToolError
  // (usage).
  static std::vector<RecordFormat::Port> portsOf(const McapReader& reader);

  // What a writer puts in the header's library field.
  static std::string library();

 private:
  McapWriter m_writer;
  std::vector<std::uint16_t> m_channels;  // by port index
};

}  // namespace flowctl

#endif
