#ifndef TAVRIN_TOOLS_FLOWCTL_SAMPLETEXT_H
#define TAVRIN_TOOLS_FLOWCTL_SAMPLETEXT_H

#include <string>
#include <vector>

#include <nlohmann/json.hpp>
#include <omniORB4/CORBA.h>

#include "tools/flowctl/values/DynamicCodec.h"
#include "tools/flowctl/values/SampleCodec.h"

namespace flowctl {

// How echo prints samples of any type, one per line. RTC::TimedLong keeps
// the forms of SampleCodec, which inject reads back. Every other type:
//   json  the value as DynamicCodec renders it:
//         {"tm":{"sec":S,"nsec":N},"data":{"x":1.0,"y":2.0,"heading":0.5}}
//   text  "SEC.NNNNNNNNN DATA" for a struct with a time stamp "tm", DATA
//         being its other field in JSON (a string as it is), or an object
//         of its other fields; the whole value in JSON without one
//   csv   one column per leaf field, named by its dotted path after a
//         header ("tm.sec,tm.nsec,data.x,data.y,data.heading"); a sequence,
//         an array or a union is one quoted field holding its JSON
//
// Threads: any, once built.
class SampleText {
 public:
  // `type` is the port's sample type; nil takes each value's own type
  // (the csv header then follows the first value's).
  SampleText(const DynamicCodec& codec, CORBA::TypeCode_ptr type, SampleCodec::Format format);

  // The line before the samples, empty when the format has none.
  std::string header() const;

  std::string line(const CORBA::Any& sample) const;

  // The csv column names of a type (leaf fields by dotted path).
  static std::vector<std::string> columns(CORBA::TypeCode_ptr type);

  // A csv field: quoted when it has to be, quotes doubled.
  static std::string csvField(const std::string& text, bool alwaysQuote = false);

 private:
  static void flatten(CORBA::TypeCode_ptr type, const std::string& prefix,
                      std::vector<std::string>& out);
  static void cells(CORBA::TypeCode_ptr type, const nlohmann::ordered_json& value,
                    std::vector<std::string>& out);

  const DynamicCodec& m_codec;
  CORBA::TypeCode_var m_type;
  SampleCodec::Format m_format;
  bool m_timedLong;
};

}  // namespace flowctl

#endif
