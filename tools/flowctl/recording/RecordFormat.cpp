/*
 * Turns port descriptions into the header of a recording and back. A TypeCode travels as text:
 * marshalled to CDR bytes and then base64 on the way out, the reverse on the way in. readHeader()
 * checks the shape of the JSON step by step and takes the type name from the decoded TypeCode, not
 * from the "type" in the file.
 */
#include "tools/flowctl/recording/RecordFormat.h"

#include "tools/flowctl/values/DynamicCodec.h"
#include "tools/flowctl/ToolError.h"

namespace flowctl {

namespace {

constexpr const char kAlphabet[] =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

}  // namespace

// Three bytes form one 24-bit number that is read out as four 6-bit digits: 0x4D 0x61 0x6E gives
// 19, 22, 5, 46, which is "TWFu".
std::string RecordFormat::base64(const std::string& bytes) {
  std::string out;
  std::size_t i = 0;
  // Written as i + 2 because size() - 2 would wrap around for input shorter than two bytes.
  for (; i + 2 < bytes.size(); i += 3) {
    const unsigned v = (static_cast<unsigned char>(bytes[i]) << 16) |
                       (static_cast<unsigned char>(bytes[i + 1]) << 8) |
                       static_cast<unsigned char>(bytes[i + 2]);
    out += kAlphabet[(v >> 18) & 63];
    out += kAlphabet[(v >> 12) & 63];
    out += kAlphabet[(v >> 6) & 63];
    out += kAlphabet[v & 63];
  }
  const std::size_t rest = bytes.size() - i;
  // One byte left over gives two digits and "==", two give three digits and "=". The missing low
  // bits are zero, so 0x4D alone becomes "TQ==".
  if (rest > 0) {
    unsigned v = static_cast<unsigned char>(bytes[i]) << 16;
    if (rest == 2) v |= static_cast<unsigned char>(bytes[i + 1]) << 8;
    out += kAlphabet[(v >> 18) & 63];
    out += kAlphabet[(v >> 12) & 63];
    out += rest == 2 ? kAlphabet[(v >> 6) & 63] : '=';
    out += '=';
  }
  return out;
}

// Each character adds six bits, and a byte is taken off once eight are there. For "TQ==", 19 and
// 16 make 1232 in 12 bits; 1232 >> 4 is 77, or 0x4D, and the 4 bits left are dropped.
std::string RecordFormat::unbase64(const std::string& text) {
  std::string out;
  unsigned v = 0;
  int bits = 0;
  for (char c : text) {
    if (c == '=') break;
    // The search is limited to 64 characters, so a NUL in the text does not match the array's
    // terminator.
    const char* at = std::char_traits<char>::find(kAlphabet, 64, c);
    if (at == nullptr) throw ToolError::usage("typecode is not base64");
    v = (v << 6) | static_cast<unsigned>(at - kAlphabet);
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      out += static_cast<char>((v >> bits) & 0xff);
    }
  }
  return out;
}

std::string RecordFormat::encodeTypeCode(CORBA::TypeCode_ptr type) {
  cdrEncapsulationStream stream;
  CORBA::TypeCode::marshalTypeCode(type, stream);
  // The size is passed along because CDR data can contain zero bytes.
  return base64(std::string(static_cast<const char*>(stream.bufPtr()), stream.bufSize()));
}

// The caller owns the reference returned; readHeader() puts it in a TypeCode_var, which releases
// it.
CORBA::TypeCode_ptr RecordFormat::decodeTypeCode(const std::string& text) {
  const std::string bytes = unbase64(text);
  if (bytes.empty()) throw ToolError::usage("typecode is empty");
  try {
    cdrEncapsulationStream stream(reinterpret_cast<const CORBA::Octet*>(bytes.data()),
                                  static_cast<CORBA::ULong>(bytes.size()), 1);
    return CORBA::TypeCode::unmarshalTypeCode(stream);
  } catch (const CORBA::Exception& e) {
    throw ToolError::usage(std::string("typecode does not decode (") + e._name() + ")");
  }
}

nlohmann::ordered_json RecordFormat::header(const std::vector<Port>& ports) {
  nlohmann::ordered_json j;
  j["format"] = kFormat;
  j["version"] = kVersion;
  j["ports"] = nlohmann::ordered_json::array();
  for (const Port& p : ports) {
    nlohmann::ordered_json port{
        {"address", p.address}, {"type", p.type}, {"typecode", encodeTypeCode(p.typecode.in())}};
    port["connected_to"] = p.connectedTo;
    j["ports"].push_back(port);
  }
  return j;
}

std::vector<RecordFormat::Port> RecordFormat::readHeader(const std::string& line) {
  // The false turns off parse exceptions: a line that is not JSON gives a discarded value, which
  // fails is_object() below.
  const nlohmann::json j = nlohmann::json::parse(line, nullptr, false);
  if (!j.is_object() || j.value("format", std::string()) != kFormat)
    throw ToolError::usage(std::string("no ") + kFormat + " header on the first line");
  if (!j.contains("version") || j["version"] != kVersion)
    throw ToolError::usage("version " + (j.contains("version") ? j["version"].dump() : "none") +
                           " is not " + std::to_string(kVersion));
  if (!j.contains("ports") || !j["ports"].is_array() || j["ports"].empty())
    throw ToolError::usage("header lists no ports");
  std::vector<Port> ports;
  for (const auto& p : j["ports"]) {
    // Errors number the port by ports.size(), which is its index because the earlier ones are
    // already stored.
    if (!p.is_object() || !p.contains("address") || !p["address"].is_string() ||
        !p.contains("typecode") || !p["typecode"].is_string())
      throw ToolError::usage("port " + std::to_string(ports.size()) +
                             " of the header needs an address and a typecode");
    Port port;
    port.address = p["address"].get<std::string>();
    port.typecode = decodeTypeCode(p["typecode"].get<std::string>());
    port.type = DynamicCodec::typeName(port.typecode.in());
    if (p.contains("connected_to")) {
      const auto& to = p["connected_to"];
      // An empty list passes; a single entry that is not a string refuses the header.
      bool strings = to.is_array();
      for (const auto& address : to) strings = strings && address.is_string();
      if (!strings)
        throw ToolError::usage("port " + std::to_string(ports.size()) +
                               " of the header: connected_to must be a list of addresses");
      for (const auto& address : to) port.connectedTo.push_back(address.get<std::string>());
    }
    ports.push_back(std::move(port));
  }
  return ports;
}

}  // namespace flowctl
