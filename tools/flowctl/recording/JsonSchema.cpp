/*
 * Builds a JSON Schema by walking a CORBA TypeCode recursively. of() writes the dialect and a
 * title, then merges in what node() returns for the type itself. node() strips aliases, picks a
 * schema by kind and calls itself one level deeper for fields, union members and elements, taking
 * titles from nameOf(). No state outlives a call. The shapes must match the JSON that DynamicCodec
 * produces, so a change to either one concerns the other.
 */
#include "tools/flowctl/recording/JsonSchema.h"

#include <cstdint>
#include <limits>
#include <set>

#include "tools/flowctl/values/DynamicCodec.h"

namespace flowctl {

namespace {

using Json = nlohmann::ordered_json;

// As deep as DynamicCodec decodes; below that a value is any JSON.
constexpr int kMaxDepth = 16;

// The low end is signed and the high end unsigned so that both the smallest long long and the
// largest unsigned long long fit without wrapping.
Json integer(std::int64_t low, std::uint64_t high) {
  return Json{{"type", "integer"}, {"minimum", low}, {"maximum", high}};
}

// "IDL:RTC/TimedLong:1.0" -> "RTC.TimedLong"; "" when the id is not of that form.
std::string scopedName(const std::string& id) {
  if (id.rfind("IDL:", 0) != 0) return "";
  const std::size_t colon = id.rfind(':');
  // For "IDL:RTC/TimedLong:1.0" the last colon is at 17, so 13 characters are taken from 4 on. A
  // colon at 3 is the prefix's own (no version follows), and one at 4 leaves an empty name; both
  // give "".
  if (colon == std::string::npos || colon <= 4) return "";
  std::string name = id.substr(4, colon - 4);
  for (char& c : name)
    if (c == '/') c = '.';
  return name;
}

}  // namespace

std::string JsonSchema::nameOf(CORBA::TypeCode_ptr type) {
  const CORBA::TCKind kind = type->kind();
  // id() raises BadKind on kinds without a repository id, such as long or sequence, so the kind is
  // tested first. An alias is not resolved here and goes by its own name.
  if (kind == CORBA::tk_struct || kind == CORBA::tk_union || kind == CORBA::tk_enum ||
      kind == CORBA::tk_alias || kind == CORBA::tk_except) {
    const std::string name = scopedName(type->id());
    if (!name.empty()) return name;
  }
  return DynamicCodec::typeName(type);
}

Json JsonSchema::of(CORBA::TypeCode_ptr type) {
  Json schema{{"$schema", "https://json-schema.org/draft/2020-12/schema"},
              {"title", nameOf(type)}};
  const Json body = node(type, 0);
  // A struct, enum or union body has a title of its own, which replaces the one set above. An
  // alias of a struct therefore ends up with the struct's name, while an alias of a sequence keeps
  // the alias name.
  for (auto it = body.begin(); it != body.end(); ++it) schema[it.key()] = it.value();
  return schema;
}

Json JsonSchema::node(CORBA::TypeCode_ptr declared, int depth) {
  // Levels 0 to 16 are described; at 17 the empty schema, which accepts any value, ends the
  // recursion. This also stops a type that contains itself through a sequence.
  if (depth > kMaxDepth) return Json::object();
  CORBA::TypeCode_var type = DynamicCodec::unaliased(declared);
  switch (type->kind()) {
    case CORBA::tk_null:
    case CORBA::tk_void: return Json{{"type", "null"}};
    case CORBA::tk_short:
      return integer(std::numeric_limits<CORBA::Short>::min(), std::numeric_limits<CORBA::Short>::max());
    case CORBA::tk_ushort: return integer(0, std::numeric_limits<CORBA::UShort>::max());
    case CORBA::tk_long:
      return integer(std::numeric_limits<CORBA::Long>::min(), std::numeric_limits<CORBA::Long>::max());
    case CORBA::tk_ulong: return integer(0, std::numeric_limits<CORBA::ULong>::max());
    case CORBA::tk_longlong:
      return integer(std::numeric_limits<CORBA::LongLong>::min(),
                     std::numeric_limits<CORBA::LongLong>::max());
    case CORBA::tk_ulonglong: return integer(0, std::numeric_limits<CORBA::ULongLong>::max());
    case CORBA::tk_octet: return integer(0, 255);
    case CORBA::tk_float:
    case CORBA::tk_double:
    case CORBA::tk_longdouble: return Json{{"type", "number"}};
    case CORBA::tk_boolean: return Json{{"type", "boolean"}};
    case CORBA::tk_char:
    case CORBA::tk_wchar: return Json{{"type", "string"}, {"minLength", 1}, {"maxLength", 1}};
    case CORBA::tk_string:
    case CORBA::tk_wstring: {
      Json s{{"type", "string"}};
      // Length 0 means unbounded, so no limit is written; a string<8> gets maxLength 8.
      if (type->length() > 0) s["maxLength"] = type->length();
      return s;
    }
    case CORBA::tk_fixed: return Json{{"type", "string"}, {"description", "fixed-point decimal"}};
    case CORBA::tk_TypeCode: return Json{{"type", "string"}, {"description", "IDL type"}};
    case CORBA::tk_objref:
      return Json{{"type", {"string", "null"}}, {"description", "object reference (IOR)"}};
    case CORBA::tk_any: return Json{{"description", "a value of any type"}};
    case CORBA::tk_enum: {
      Json names = Json::array();
      for (CORBA::ULong i = 0; i < type->member_count(); ++i) names.push_back(type->member_name(i));
      return Json{{"type", "string"}, {"title", nameOf(type.in())}, {"enum", names}};
    }
    case CORBA::tk_struct:
    case CORBA::tk_except: {
      Json properties = Json::object();
      Json required = Json::array();
      for (CORBA::ULong i = 0; i < type->member_count(); ++i) {
        CORBA::TypeCode_var member = type->member_type(i);
        properties[type->member_name(i)] = node(member.in(), depth + 1);
        required.push_back(type->member_name(i));
      }
      Json s{{"type", "object"}, {"title", nameOf(type.in())}, {"properties", properties}};
      if (!required.empty()) s["required"] = required;
      s["additionalProperties"] = false;
      return s;
    }
    case CORBA::tk_sequence:
    case CORBA::tk_array: {
      CORBA::TypeCode_var element = type->content_type();
      Json s{{"type", "array"}, {"items", node(element.in(), depth + 1)}};
      // An array has exactly its length in items, whereas a sequence has at most its bound, with 0
      // for none. A long[2][3] nests: 2 items, each an array of 3, using one depth level per
      // dimension.
      if (type->kind() == CORBA::tk_array) {
        s["minItems"] = type->length();
        s["maxItems"] = type->length();
      } else if (type->length() > 0) {
        s["maxItems"] = type->length();
      }
      return s;
    }
    case CORBA::tk_union: {
      Json choices = Json::array();
      std::set<std::string> seen;  // a member of several labels is one choice
      for (CORBA::ULong i = 0; i < type->member_count(); ++i) {
        CORBA::TypeCode_var member = type->member_type(i);
        const std::string name = type->member_name(i);
        // The TypeCode lists a member once per label, so "case 1: case 2: long a" appears twice as
        // "a". Two equal choices would both match the same value, and oneOf accepts a value only
        // when exactly one does.
        if (!seen.insert(name).second) continue;
        choices.push_back(Json{{"type", "object"},
                               {"properties", {{name, node(member.in(), depth + 1)}}},
                               {"required", {name}},
                               {"additionalProperties", false}});
      }
      // A union with no active member is the empty object.
      choices.push_back(Json{{"type", "object"}, {"maxProperties", 0}});
      return Json{{"title", nameOf(type.in())}, {"oneOf", choices}};
    }
    default: return Json::object();
  }
}

}  // namespace flowctl
