#ifndef TAVRIN_TOOLS_FLOWCTL_RECORDING_JSONSCHEMA_H
#define TAVRIN_TOOLS_FLOWCTL_RECORDING_JSONSCHEMA_H

#include <string>

#include <nlohmann/json.hpp>
#include <omniORB4/CORBA.h>

namespace flowctl {

// A JSON Schema (draft 2020-12) of the JSON that DynamicCodec makes of a
// sample of a type, from its TypeCode alone, so that viewers of recordings
// and of the live stream know the fields and their kinds before the first
// message: a struct is an object with its fields as properties, in order,
// all required; integers carry their range, an array its length, a bounded
// sequence or string its bound, an enum its members' names, a union one of
// its members by name; an object reference is its "IOR:" string or null,
// a TypeCode its IDL text. The time stamp RTC::Time ({"sec","nsec"}) is
// what plotting tools take for a time.
//
// Threads: any.
class JsonSchema {
 public:
  static nlohmann::ordered_json of(CORBA::TypeCode_ptr type);

  // The schema's name: the scoped IDL name with dots ("RTC.TimedLong"),
  // from the repository id when the type has one, else its IDL text name.
  static std::string nameOf(CORBA::TypeCode_ptr type);

 private:
  static nlohmann::ordered_json node(CORBA::TypeCode_ptr type, int depth);
};

}  // namespace flowctl

#endif
