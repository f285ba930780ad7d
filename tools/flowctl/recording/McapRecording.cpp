/*
 * Maps ports to MCAP channels and back. The constructor declares a schema and a channel per port,
 * and write() then adds samples by the port's position in that list. What a schema cannot express,
 * above all the TypeCode, goes into channel metadata, from which portsOf() rebuilds the ports;
 * both sides must agree on those keys.
 */
#include "tools/flowctl/recording/McapRecording.h"

#include "tools/flowctl/recording/JsonSchema.h"
#include "tools/flowctl/values/DynamicCodec.h"
#include "tools/flowctl/ToolError.h"

namespace flowctl {

std::string McapRecording::library() { return std::string("flowctl ") + TAVRIN_VERSION; }

std::string McapRecording::topicOf(const std::string& address) {
  // Splits at the last colon: "Motor0:out" becomes "Motor0/out". portsOf() reverses this at the
  // last slash when the address is missing.
  const std::size_t colon = address.rfind(':');
  if (colon == std::string::npos) return address;
  return address.substr(0, colon) + "/" + address.substr(colon + 1);
}

std::uint64_t McapRecording::stampOf(const nlohmann::ordered_json& sample,
                                     std::uint64_t otherwise) {
  if (!sample.is_object()) return otherwise;
  const auto tm = sample.find("tm");
  if (tm == sample.end() || !tm->is_object()) return otherwise;
  const auto sec = tm->find("sec");
  const auto nsec = tm->find("nsec");
  // Only unsigned JSON numbers count, so a negative value, or one held as a signed integer, falls
  // back to the given time. With sec 12 and nsec 500 the stamp is 12000000500; a stamp of zero is
  // kept as it is.
  if (sec == tm->end() || nsec == tm->end() || !sec->is_number_unsigned() ||
      !nsec->is_number_unsigned())
    return otherwise;
  return sec->get<std::uint64_t>() * 1000000000ull + nsec->get<std::uint64_t>();
}

McapRecording::McapRecording(const std::string& path, const std::vector<RecordFormat::Port>& ports,
                             const McapWriter::Options& options)
    : m_writer(path, options) {
  // Ports whose schemas have identical text share one schema id instead of storing it again.
  std::map<std::string, std::uint16_t> schemas;  // by schema text
  for (const RecordFormat::Port& port : ports) {
    const std::string schema = JsonSchema::of(port.typecode.in()).dump();
    auto found = schemas.find(schema);
    if (found == schemas.end())
      found = schemas
                  .emplace(schema, m_writer.addSchema(JsonSchema::nameOf(port.typecode.in()),
                                                      "jsonschema", schema))
                  .first;
    // Added in the order of the ports, which is what lets write() use a port's position as its
    // index.
    m_channels.push_back(m_writer.addChannel(
        found->second, topicOf(port.address), "json",
        {{kAddress, port.address},
         {kType, port.type},
         {kTypeCode, RecordFormat::encodeTypeCode(port.typecode.in())},
         {kConnectedTo, nlohmann::json(port.connectedTo).dump()}}));
  }
}

void McapRecording::write(std::size_t port, std::uint64_t receivedNs,
                          const nlohmann::ordered_json& sample) {
  // at() throws std::out_of_range for a position the constructor was not given.
  m_writer.write(m_channels.at(port), receivedNs, stampOf(sample, receivedNs), sample.dump());
}

std::vector<RecordFormat::Port> McapRecording::portsOf(const McapReader& reader) {
  std::vector<RecordFormat::Port> ports;
  // The map is ordered by channel id, so the ports come out in that order.
  for (const auto& [id, channel] : reader.channels()) {
    const std::string typecode = channel.meta(kTypeCode);
    if (typecode.empty())
      throw ToolError::usage("channel " + channel.topic + " carries no " + kTypeCode +
                             " to rebuild its samples by (a recording flowctl record did not make)");
    if (channel.messageEncoding != "json")
      throw ToolError::usage("channel " + channel.topic + " is encoded as '" +
                             channel.messageEncoding + "', not json");
    RecordFormat::Port port;
    port.address = channel.meta(kAddress);
    if (port.address.empty()) {
      // The topic "COMPONENT/PORT" names the port as well.
      const std::size_t slash = channel.topic.rfind('/');
      port.address = slash == std::string::npos
                         ? channel.topic
                         : channel.topic.substr(0, slash) + ":" + channel.topic.substr(slash + 1);
    }
    // Caught only to put the channel's topic in front of the message.
    try {
      port.typecode = RecordFormat::decodeTypeCode(typecode);
    } catch (const ToolError& e) {
      throw ToolError::usage("channel " + channel.topic + ": " + e.what());
    }
    // Derived from the decoded TypeCode rather than from the stored type name, so the two fields
    // of the port agree.
    port.type = DynamicCodec::typeName(port.typecode.in());
    const std::string fed = channel.meta(kConnectedTo);
    if (!fed.empty()) {
      // With exceptions off, bad JSON gives a discarded value, which is no array and so ends in
      // the same error as a wrong shape. An empty list is accepted.
      const nlohmann::json list = nlohmann::json::parse(fed, nullptr, false);
      bool strings = list.is_array();
      for (const auto& a : list) strings = strings && a.is_string();
      if (!strings)
        throw ToolError::usage("channel " + channel.topic + ": " + kConnectedTo +
                               " is not a JSON list of addresses");
      for (const auto& a : list) port.connectedTo.push_back(a.get<std::string>());
    }
    ports.push_back(std::move(port));
  }
  if (ports.empty()) throw ToolError::usage("no channels");
  return ports;
}

}  // namespace flowctl
