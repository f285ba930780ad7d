#ifndef TAVRIN_TOOLS_FLOWCTL_DYNAMICCODEC_H
#define TAVRIN_TOOLS_FLOWCTL_DYNAMICCODEC_H

#include <string>

#include <nlohmann/json.hpp>
#include <omniORB4/CORBA.h>
#include <BasicDataType.hh>
#include <SDOPackage.hh>

namespace flowctl {

// Reads and builds values of types the tool was not compiled with, from
// their TypeCode alone, through the ORB's dynamic Any support.
//   to JSON: a struct is an object of its fields in order, a sequence or an
//     array is an array, a string a string, an enum its member's name, a
//     number a number, a union {"MEMBER": VALUE}, an object reference its
//     "IOR:" string (null when nil), a TypeCode its IDL text.
//   from JSON: the same forms. Fields left out are zero, empty or the
//     first enum member; a field "tm" of type RTC::Time at the top of a
//     struct, when left out, takes the time given (the time of sending).
//
// Threads: any; the DynAny factory is the ORB's and takes calls from any
// thread.
class DynamicCodec {
 public:
  // Throws ToolError (failed) when the ORB has no DynAnyFactory.
  explicit DynamicCodec(CORBA::ORB_ptr orb);

  nlohmann::ordered_json toJson(const CORBA::Any& value) const;

  // A value of `type` from `json`. Throws ToolError (usage) with one line
  // naming the field ("field 'data.x'", or "the sample" for the whole
  // value) and the type it expected there.
  CORBA::Any fromJson(const nlohmann::json& json, CORBA::TypeCode_ptr type,
                      const RTC::Time& now) const;

  // The IDL name of a type for messages: "double", "TimedPose2D",
  // "sequence<double>", "DoubleSeq".
  static std::string typeName(CORBA::TypeCode_ptr type);

  // The whole type in IDL-like text, fields and all:
  // "struct TimedDouble { struct Time { unsigned long sec; ... } tm; double data; }".
  static std::string describe(CORBA::TypeCode_ptr type);

  // `type` with its typedefs taken off.
  static CORBA::TypeCode_ptr unaliased(CORBA::TypeCode_ptr type);

  // The index of the top-level field "tm" of type RTC::Time, or -1.
  static long timeField(CORBA::TypeCode_ptr type);

  // The index of the one field "data" of a struct whose other fields are
  // at most the time stamp "tm", or -1: such a sample may be given as just
  // its data.
  static long dataField(CORBA::TypeCode_ptr type);

  // The sample type a port's profile carries under "dataport.data_typecode"
  // (caller owns it), or nil when it carries none.
  static CORBA::TypeCode_ptr portType(const SDOPackage::NVList& properties);

 private:
  nlohmann::ordered_json decode(DynamicAny::DynAny_ptr value, int depth) const;
  void encode(const nlohmann::json& json, DynamicAny::DynAny_ptr target, const std::string& path,
              int depth) const;
  // The steps of encode for each kind of type that is more than one
  // insert: `type` is the target's type unaliased, `name` its declared name.
  void encodeString(const nlohmann::json& json, DynamicAny::DynAny_ptr target,
                    CORBA::TypeCode_ptr type, const std::string& name,
                    const std::string& path) const;
  void encodeEnum(const nlohmann::json& json, DynamicAny::DynAny_ptr target,
                  CORBA::TypeCode_ptr type, const std::string& name,
                  const std::string& path) const;
  void encodeStruct(const nlohmann::json& json, DynamicAny::DynAny_ptr target,
                    CORBA::TypeCode_ptr type, const std::string& name, const std::string& path,
                    int depth) const;
  void encodeElements(const nlohmann::json& json, DynamicAny::DynAny_ptr target,
                      CORBA::TypeCode_ptr type, const std::string& name,
                      const std::string& path, int depth) const;
  void encodeUnion(const nlohmann::json& json, DynamicAny::DynAny_ptr target,
                   CORBA::TypeCode_ptr type, const std::string& name, const std::string& path,
                   int depth) const;
  void encodeReference(const nlohmann::json& json, DynamicAny::DynAny_ptr target,
                       const std::string& name, const std::string& path) const;

  CORBA::ORB_var m_orb;
  DynamicAny::DynAnyFactory_var m_factory;
};

}  // namespace flowctl

#endif
