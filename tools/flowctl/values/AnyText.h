#ifndef TAVRIN_TOOLS_FLOWCTL_ANYTEXT_H
#define TAVRIN_TOOLS_FLOWCTL_ANYTEXT_H

#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>
#include <omniORB4/CORBA.h>
#include <SDOPackage.hh>

#include "tools/flowctl/values/DynamicCodec.h"

namespace flowctl {

// Renders property values for people and for JSON. Object references become
// their "IOR:" strings, so what `show` prints can be handed to other tools;
// strings, numbers and booleans print as themselves; a TimedLong sample
// prints as `echo` prints it; a TypeCode (the port's
// "dataport.data_typecode") as its IDL text; any other value as
// DynamicCodec renders it in JSON.
class AnyText {
 public:
  explicit AnyText(CORBA::ORB_ptr orb);

  std::string text(const CORBA::Any& value) const;
  nlohmann::ordered_json json(const CORBA::Any& value) const;

  // Every entry in order, as "name" and rendered value.
  std::vector<std::pair<std::string, std::string>> entries(const SDOPackage::NVList& list) const;

  // An object keyed by name; where a list has several entries of one name,
  // the first wins, as it does for the runtime's own lookups.
  nlohmann::ordered_json json(const SDOPackage::NVList& list) const;

  // The IDL name of the value's type ("TimedLong", "string", "long"), for
  // messages.
  static std::string typeName(const CORBA::Any& value);

 private:
  CORBA::ORB_var m_orb;
  DynamicCodec m_codec;
};

}  // namespace flowctl

#endif
