#ifndef TAVRIN_TOOLS_FLOWCTL_RECORDFORMAT_H
#define TAVRIN_TOOLS_FLOWCTL_RECORDFORMAT_H

#include <string>
#include <vector>

#include <nlohmann/json.hpp>
#include <omniORB4/CORBA.h>

namespace flowctl {

// The file record writes and replay reads: JSON Lines. The first line is
// the header
//   {"format":"tavrin-record","version":1,
//    "ports":[{"address":"Tavrin0.rtc:out","type":"TimedLong","typecode":"..."}]}
// where "typecode" is the port's sample TypeCode as a CDR encapsulation
// (byte-order octet first), in base64. Every other line is one sample
//   {"t":0.125,"port":0,"sample":{...}}
// "t" seconds since the recording started (arrival, monotonic clock),
// "port" the index into "ports", "sample" the JSON that echo --format json
// prints for it. Lines are in the order the samples were taken.
// A port may also carry "connected_to": the in-ports ("ADDR:PORT") its
// connections led to when the recording started, which replay feeds when
// it is given no ports. Readers of the format skip keys they do not know,
// so the header keeps its version; a file without the key is read as
// before.
class RecordFormat {
 public:
  static constexpr const char* kFormat = "tavrin-record";
  static constexpr int kVersion = 1;

  struct Port {
    std::string address;
    std::string type;              // IDL name, for people reading the file
    CORBA::TypeCode_var typecode;  // never nil once read
    std::vector<std::string> connectedTo;  // "connected_to", in-port addresses
  };

  static nlohmann::ordered_json header(const std::vector<Port>& ports);

  // The ports of a header line. Throws ToolError (usage) naming what is
  // wrong with it.
  static std::vector<Port> readHeader(const std::string& line);

  static std::string encodeTypeCode(CORBA::TypeCode_ptr type);
  // Throws ToolError (usage) for text that is not a TypeCode in base64.
  static CORBA::TypeCode_ptr decodeTypeCode(const std::string& base64);

  static std::string base64(const std::string& bytes);
  // Throws ToolError (usage) for characters outside the alphabet.
  static std::string unbase64(const std::string& text);
};

}  // namespace flowctl

#endif
