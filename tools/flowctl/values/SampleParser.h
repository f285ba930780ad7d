#ifndef TAVRIN_TOOLS_FLOWCTL_SAMPLEPARSER_H
#define TAVRIN_TOOLS_FLOWCTL_SAMPLEPARSER_H

#include <cstddef>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>
#include <omniORB4/CORBA.h>
#include <BasicDataType.hh>

#include "tools/flowctl/values/DynamicCodec.h"

namespace flowctl {

// How inject reads the samples it sends, for a port of any type:
//   RTC::TimedLong  every form SampleCodec reads, and also the nested JSON
//                   {"tm":{"sec":S,"nsec":N},"data":D} that suits every type
//   any type        a JSON value of it (see DynamicCodec); a struct of just
//                   a time stamp "tm" and one field "data" may be given as
//                   the JSON of its data alone ("1.5", "[1,2]", "\"hi\"")
// A sample without its time stamp is stamped when sent.
//
// Threads: any, once built.
class SampleParser {
 public:
  struct Parsed {
    std::optional<RTC::TimedLong> timedLong;  // read by SampleCodec
    nlohmann::json json;                      // otherwise: the value in JSON
    bool stamped = false;                     // false: stamped when sent
  };

  SampleParser(const DynamicCodec& codec, CORBA::TypeCode_ptr type);

  // One VALUE or line. Blank lines, '#' comments and the TimedLong csv
  // header give nullopt. Throws ToolError (usage) "malformed value 'TEXT':
  // WHY", WHY naming the field and the type expected there.
  std::optional<Parsed> parse(const std::string& text) const;

  // The value to send, stamped `now` unless it came with its own time.
  CORBA::Any build(const Parsed& parsed, const RTC::Time& now) const;

  // The wall-clock time, as the stamp of a sample sent now.
  static RTC::Time now();

  // The n-th sample that `inject --count N` sends without VALUEs: its data
  // is n. Throws ToolError (usage) when the type has no numeric data.
  Parsed counter(std::size_t n) const;

  const std::string& typeName() const { return m_typeName; }

 private:
  const DynamicCodec& m_codec;
  CORBA::TypeCode_var m_type;
  std::string m_typeName;
  bool m_timedLong;
};

}  // namespace flowctl

#endif
