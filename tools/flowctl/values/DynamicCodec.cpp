/*
 * Converts between CORBA Anys and JSON for types known only at run time, by walking a DynAny
 * alongside its TypeCode. toJson wraps the recursive decode and puts "<type>" where a value cannot
 * be read; fromJson wraps the recursive encode and throws a ToolError that names the field at
 * fault. Both directions switch on the type with aliases removed, yet use the declared name in
 * what they print, and both stop at kMaxDepth. The static methods answer questions about types
 * alone. TypeCodes returned as pointers belong to the caller, who holds them in a TypeCode_var.
 */
#include "tools/flowctl/values/DynamicCodec.h"

#include <cstdint>
#include <limits>

#include "middleware/base/NVUtil.h"
#include "tools/flowctl/ToolError.h"

namespace flowctl {

using Json = nlohmann::ordered_json;

namespace {

// Types nest this deep at most before the tool gives up on them; a
// recursive type could otherwise expand without end.
constexpr int kMaxDepth = 64;

// Destroys a top-level DynAny (and with it its components) on the way out.
class DynAnyGuard {
 public:
  // Borrows the pointer without duplicating it, so the DynAny_var it came from must be declared
  // earlier and thus outlive the guard. Releasing a reference does not destroy a DynAny, which is
  // why the var alone is not enough.
  explicit DynAnyGuard(DynamicAny::DynAny_ptr value) : m_value(value) {}
  ~DynAnyGuard() {
    // A destructor that lets an exception out ends the program, and this one may run while another
    // error is already on its way up.
    try {
      if (!CORBA::is_nil(m_value)) m_value->destroy();
    } catch (...) {
    }
  }
  // A copy would call destroy twice on the same DynAny.
  DynAnyGuard(const DynAnyGuard&) = delete;
  DynAnyGuard& operator=(const DynAnyGuard&) = delete;

 private:
  DynamicAny::DynAny_ptr m_value;
};

// The path is empty at the top of a value; deeper down "tm.sec" gives "field 'tm.sec'".
std::string where(const std::string& path) {
  return path.empty() ? std::string("the sample") : "field '" + path + "'";
}

// Joins without a leading dot at the top: "" and "tm" give "tm", then "tm" and "sec" give
// "tm.sec".
std::string child(const std::string& path, const std::string& name) {
  return path.empty() ? name : path + "." + name;
}

// What a JSON value is, for messages: its kind, and the value itself when
// it is short.
std::string whatIs(const nlohmann::json& j) {
  std::string kind;
  switch (j.type()) {
    case nlohmann::json::value_t::null: return "null";
    case nlohmann::json::value_t::object: return "an object";
    case nlohmann::json::value_t::array: return "an array";
    // The kinds that break keep a trailing space, ready for the value to follow; null, objects and
    // arrays return at once without their content.
    case nlohmann::json::value_t::string: kind = "string "; break;
    case nlohmann::json::value_t::boolean: kind = "boolean "; break;
    default: kind = "number "; break;
  }
  std::string shown = j.dump();
  // The limit applies to the dumped text, quotes included: a string of 30 plain letters dumps to
  // 32 characters, of which the first 24 are shown, then "...".
  if (shown.size() > 24) shown = shown.substr(0, 24) + "...";
  return kind + shown;
}

// Reads up to the terminating zero; a null pointer gives an empty string.
std::string wideToUtf8(const CORBA::WChar* w) {
  std::string out;
  for (; w != nullptr && *w != 0; ++w) {
    const std::uint32_t c = static_cast<std::uint32_t>(*w);
    if (c < 0x80) {
      out += static_cast<char>(c);
    } else if (c < 0x800) {
      // Two bytes, 5 bits then 6: 0xe9 gives 0xc0|3 = 0xc3 and 0x80|0x29 = 0xa9.
      out += static_cast<char>(0xc0 | (c >> 6));
      out += static_cast<char>(0x80 | (c & 0x3f));
    } else {
      // Three bytes, 4 bits then 6 and 6: 0x20ac gives 0xe2, 0x82, 0xac.
      out += static_cast<char>(0xe0 | ((c >> 12) & 0x0f));
      out += static_cast<char>(0x80 | ((c >> 6) & 0x3f));
      out += static_cast<char>(0x80 | (c & 0x3f));
    }
  }
  return out;
}

// Goes by repository id, so an unrelated struct that happens to be called Time does not match. The
// kind is tested first because id() raises BadKind on types that have none.
bool isTime(CORBA::TypeCode_ptr type) {
  CORBA::TypeCode_var t = DynamicCodec::unaliased(type);
  return t->kind() == CORBA::tk_struct && std::string(t->id()) == "IDL:RTC/Time:1.0";
}

std::string describeAt(CORBA::TypeCode_ptr type, int depth) {
  // Ends the text for deeply nested types, and for recursive ones, which would otherwise never
  // finish.
  if (depth > 8) return "...";
  switch (type->kind()) {
    // An alias is replaced by what it stands for and adds no level of its own, so the depth is
    // passed on unchanged.
    case CORBA::tk_alias: {
      CORBA::TypeCode_var content = type->content_type();
      return describeAt(content, depth);
    }
    case CORBA::tk_struct:
    case CORBA::tk_except: {
      // Each member adds " TYPE NAME;", so RTC::Time comes out as "struct Time { unsigned long
      // sec; unsigned long nsec; }".
      std::string out = std::string(type->kind() == CORBA::tk_struct ? "struct " : "exception ") +
                        type->name() + " {";
      for (CORBA::ULong i = 0; i < type->member_count(); ++i) {
        CORBA::TypeCode_var member = type->member_type(i);
        out += " " + describeAt(member, depth + 1) + " " + type->member_name(i) + ";";
      }
      return out + " }";
    }
    case CORBA::tk_union: {
      // The discriminator is given by name only, so an enum's members are not spelled out here.
      CORBA::TypeCode_var disc = type->discriminator_type();
      std::string out = std::string("union ") + type->name() + " switch (" +
                        DynamicCodec::typeName(disc) + ") {";
      for (CORBA::ULong i = 0; i < type->member_count(); ++i) {
        CORBA::TypeCode_var member = type->member_type(i);
        out += " " + describeAt(member, depth + 1) + " " + type->member_name(i) + ";";
      }
      return out + " }";
    }
    case CORBA::tk_enum: {
      std::string out = std::string("enum ") + type->name() + " {";
      for (CORBA::ULong i = 0; i < type->member_count(); ++i)
        out += std::string(i == 0 ? " " : ", ") + type->member_name(i);
      return out + " }";
    }
    case CORBA::tk_sequence: {
      CORBA::TypeCode_var content = type->content_type();
      // A length of 0 means unbounded and is left out: "sequence<long>" against "sequence<long,
      // 8>".
      const CORBA::ULong bound = type->length();
      return "sequence<" + describeAt(content, depth + 1) +
             (bound > 0 ? ", " + std::to_string(bound) : std::string()) + ">";
    }
    case CORBA::tk_array: {
      CORBA::TypeCode_var content = type->content_type();
      return describeAt(content, depth + 1) + "[" + std::to_string(type->length()) + "]";
    }
    // Basic types, strings and the remaining kinds have no members to spell out, so their name is
    // their description.
    default:
      return DynamicCodec::typeName(type);
  }
}

// Reads an integer of the range [lo, hi] from JSON.
template <class T>
T integerOf(const nlohmann::json& j, const std::string& path, const std::string& typeName) {
  // True for signed and unsigned integers but not for floating-point numbers, so 4.0 is refused
  // where 4 is accepted.
  if (!j.is_number_integer())
    throw ToolError::usage(where(path) + ": expected " + typeName + ", got " + whatIs(j));
  bool fits;
  // nlohmann::json holds an integer as signed or unsigned 64-bit, and each must be read as what it
  // is: a value above the signed maximum would not survive a signed read. For a short, 40000
  // exceeds 32767 and is out of range.
  if (j.is_number_unsigned()) {
    fits = j.get<std::uint64_t>() <= static_cast<std::uint64_t>(std::numeric_limits<T>::max());
  } else {
    const std::int64_t v = j.get<std::int64_t>();
    // The sign is settled before the cast to unsigned, since -1 cast that way would be the largest
    // 64-bit value. -1 passes for a short, being above the minimum, and fails for an octet at v >=
    // 0.
    fits = std::numeric_limits<T>::is_signed
               ? v >= static_cast<std::int64_t>(std::numeric_limits<T>::min()) &&
                     (v < 0 || static_cast<std::uint64_t>(v) <=
                                   static_cast<std::uint64_t>(std::numeric_limits<T>::max()))
               : v >= 0 && static_cast<std::uint64_t>(v) <=
                               static_cast<std::uint64_t>(std::numeric_limits<T>::max());
  }
  if (!fits)
    throw ToolError::usage(where(path) + ": " + j.dump() + " is out of range for " + typeName);
  // The range check above makes this narrowing lossless.
  return j.is_number_unsigned() ? static_cast<T>(j.get<std::uint64_t>())
                                : static_cast<T>(j.get<std::int64_t>());
}

// A value of the wrong kind for its field: says what was expected.
[[noreturn]] void mismatch(const nlohmann::json& j, const std::string& path,
                           const std::string& expected) {
  throw ToolError::usage(where(path) + ": expected " + expected + ", got " + whatIs(j));
}

// "a, b, c": the member names of a struct, enum or union type.
std::string memberNames(CORBA::TypeCode_ptr type) {
  std::string names;
  for (CORBA::ULong i = 0; i < type->member_count(); ++i)
    names += std::string(i == 0 ? "" : ", ") + type->member_name(i);
  return names;
}

// The index of the member named `name`, or -1.
long memberIndex(CORBA::TypeCode_ptr type, const std::string& name) {
  // Exact, case-sensitive match. The type must already be free of aliases, because member_count
  // raises BadKind on an alias.
  for (CORBA::ULong i = 0; i < type->member_count(); ++i)
    if (name == type->member_name(i)) return static_cast<long>(i);
  return -1;
}

}  // namespace

// Once this returns, m_factory is not nil, and the other methods use it without checking. An ORB
// that cannot supply it is a failure of the tool's run, not of its usage.
DynamicCodec::DynamicCodec(CORBA::ORB_ptr orb) : m_orb(CORBA::ORB::_duplicate(orb)) {
  try {
    CORBA::Object_var obj = m_orb->resolve_initial_references("DynAnyFactory");
    m_factory = DynamicAny::DynAnyFactory::_narrow(obj.in());
  } catch (const CORBA::Exception& e) {
    throw ToolError::failed(std::string("the ORB has no DynAnyFactory (") + e._name() + ")");
  }
  // _narrow reports an object of the wrong type by returning nil, not by throwing, so this needs a
  // test of its own.
  if (CORBA::is_nil(m_factory)) throw ToolError::failed("the ORB has no DynAnyFactory");
}

// Follows a chain of aliases to the type beneath. The caller receives a reference of its own and
// must release it, even when the type was no alias.
CORBA::TypeCode_ptr DynamicCodec::unaliased(CORBA::TypeCode_ptr type) {
  // Duplicated because the var releases what it holds, both when the loop assigns the next type
  // and on an early exit.
  CORBA::TypeCode_var t = CORBA::TypeCode::_duplicate(type);
  while (t->kind() == CORBA::tk_alias) t = t->content_type();
  return t._retn();
}

// Gives the name as declared: an alias answers with its own name, through the fallback at the end,
// not with that of its content.
std::string DynamicCodec::typeName(CORBA::TypeCode_ptr type) {
  switch (type->kind()) {
    case CORBA::tk_null: return "null";
    case CORBA::tk_void: return "void";
    case CORBA::tk_short: return "short";
    case CORBA::tk_long: return "long";
    case CORBA::tk_ushort: return "unsigned short";
    case CORBA::tk_ulong: return "unsigned long";
    case CORBA::tk_float: return "float";
    case CORBA::tk_double: return "double";
    case CORBA::tk_longdouble: return "long double";
    case CORBA::tk_boolean: return "boolean";
    case CORBA::tk_char: return "char";
    case CORBA::tk_wchar: return "wchar";
    case CORBA::tk_octet: return "octet";
    case CORBA::tk_any: return "any";
    case CORBA::tk_TypeCode: return "TypeCode";
    case CORBA::tk_longlong: return "long long";
    case CORBA::tk_ulonglong: return "unsigned long long";
    case CORBA::tk_fixed: return "fixed";
    case CORBA::tk_string:
    case CORBA::tk_wstring: {
      const std::string base = type->kind() == CORBA::tk_string ? "string" : "wstring";
      // Bounded strings carry their limit, as in "string<8>"; 0 means no bound.
      const CORBA::ULong bound = type->length();
      return bound > 0 ? base + "<" + std::to_string(bound) + ">" : base;
    }
    case CORBA::tk_sequence: {
      CORBA::TypeCode_var content = type->content_type();
      const CORBA::ULong bound = type->length();
      return "sequence<" + typeName(content) +
             (bound > 0 ? ", " + std::to_string(bound) : std::string()) + ">";
    }
    case CORBA::tk_array: {
      CORBA::TypeCode_var content = type->content_type();
      return typeName(content) + "[" + std::to_string(type->length()) + "]";
    }
    default: break;
  }
  // Structs, enums, unions, aliases and object references get here. name() raises BadKind for
  // kinds without one, and a TypeCode may also carry an empty name; both cases end in the numeric
  // kind below.
  try {
    const char* name = type->name();
    if (name != nullptr && name[0] != '\0') return name;
  } catch (const CORBA::TypeCode::BadKind&) {
  }
  return "kind " + std::to_string(static_cast<int>(type->kind()));
}

std::string DynamicCodec::describe(CORBA::TypeCode_ptr type) { return describeAt(type, 0); }

// The index of the timestamp member, or -1. Name and type must both fit: a "tm" of another type is
// not a timestamp, nor is a Time under another name.
long DynamicCodec::timeField(CORBA::TypeCode_ptr type) {
  CORBA::TypeCode_var t = unaliased(type);
  if (t->kind() != CORBA::tk_struct) return -1;
  for (CORBA::ULong i = 0; i < t->member_count(); ++i) {
    CORBA::TypeCode_var member = t->member_type(i);
    if (std::string(t->member_name(i)) == "tm" && isTime(member)) return static_cast<long>(i);
  }
  return -1;
}

// The index of "data" when it is the struct's sole member apart from the timestamp, else -1. For
// TimedLong the timestamp is 0 and the answer 1; one further member such as "width" makes it -1. A
// struct with "data" alone gives 0, as no timestamp is required.
long DynamicCodec::dataField(CORBA::TypeCode_ptr type) {
  CORBA::TypeCode_var t = unaliased(type);
  if (t->kind() != CORBA::tk_struct) return -1;
  const long tm = timeField(t);
  long data = -1;
  for (CORBA::ULong i = 0; i < t->member_count(); ++i) {
    // With no timestamp tm is -1, so nothing is skipped, and a "tm" of some other type fails the
    // name test on the next line.
    if (static_cast<long>(i) == tm) continue;
    if (std::string(t->member_name(i)) != "data" || data >= 0) return -1;
    data = static_cast<long>(i);
  }
  return data;
}

// Returns nil both when the port has no such property and when its value is not a TypeCode, so
// callers test with is_nil. Otherwise they own the result.
CORBA::TypeCode_ptr DynamicCodec::portType(const SDOPackage::NVList& properties) {
  const CORBA::Long index = NVUtil::find_index(properties, "dataport.data_typecode");
  if (index < 0) return CORBA::TypeCode::_nil();
  CORBA::TypeCode_ptr type = CORBA::TypeCode::_nil();
  if (!(properties[static_cast<CORBA::ULong>(index)].value >>= type) || CORBA::is_nil(type))
    return CORBA::TypeCode::_nil();
  return CORBA::TypeCode::_duplicate(type);  // the Any keeps its own
}

// CORBA errors do not leave this method: where the value cannot be opened or read, its type's name
// in angle brackets takes its place.
Json DynamicCodec::toJson(const CORBA::Any& value) const {
  CORBA::TypeCode_var type = value.type();
  const CORBA::TCKind kind = type->kind();
  if (kind == CORBA::tk_null || kind == CORBA::tk_void) return nullptr;
  // Declared outside the try block so that it is still alive for the guard and for decode.
  DynamicAny::DynAny_var dyn;
  try {
    dyn = m_factory->create_dyn_any(value);
  } catch (const CORBA::Exception&) {
    return "<" + typeName(type) + ">";
  }
  DynAnyGuard guard(dyn.in());
  try {
    return decode(dyn.in(), 0);
  } catch (const CORBA::Exception&) {
    // One unreadable part replaces the whole value, because the exception unwinds all of decode. A
    // nested any is the exception: it comes through its own toJson call, so only that inner value
    // is replaced.
    return "<" + typeName(type) + ">";
  }
}

// Returns the value as JSON and moves the DynAny's current position as it goes. The components it
// fetches belong to the top-level DynAny; they are released but not destroyed here.
Json DynamicCodec::decode(DynamicAny::DynAny_ptr value, int depth) const {
  CORBA::TypeCode_var declared = value->type();
  CORBA::TypeCode_var type = unaliased(declared);
  if (depth > kMaxDepth) return "<" + typeName(declared) + ">";
  switch (type->kind()) {
    case CORBA::tk_null:
    case CORBA::tk_void: return nullptr;
    case CORBA::tk_short: return value->get_short();
    case CORBA::tk_ushort: return value->get_ushort();
    case CORBA::tk_long: return static_cast<std::int64_t>(value->get_long());
    case CORBA::tk_ulong: return static_cast<std::uint64_t>(value->get_ulong());
    case CORBA::tk_longlong: return static_cast<std::int64_t>(value->get_longlong());
    case CORBA::tk_ulonglong: return static_cast<std::uint64_t>(value->get_ulonglong());
    case CORBA::tk_float: return static_cast<double>(value->get_float());
    case CORBA::tk_double: return value->get_double();
    case CORBA::tk_boolean: return static_cast<bool>(value->get_boolean());
    case CORBA::tk_char: return std::string(1, static_cast<char>(value->get_char()));
    // An octet is a number in JSON, while a char above is a string of one character.
    case CORBA::tk_octet: return static_cast<unsigned>(value->get_octet());
    case CORBA::tk_wchar: {
      // wideToUtf8 reads up to a zero, so the single character is given a terminator.
      const CORBA::WChar w[2] = {value->get_wchar(), 0};
      return wideToUtf8(w);
    }
    case CORBA::tk_string: {
      CORBA::String_var s = value->get_string();
      return std::string(s.in());
    }
    case CORBA::tk_wstring: {
      CORBA::WString_var s = value->get_wstring();
      return wideToUtf8(s.in());
    }
    case CORBA::tk_enum: {
      DynamicAny::DynEnum_var e = DynamicAny::DynEnum::_narrow(value);
      // The label and not its number, which is also the form encodeEnum accepts.
      CORBA::String_var name = e->get_as_string();
      return std::string(name.in());
    }
    case CORBA::tk_struct:
    case CORBA::tk_except: {
      Json out = Json::object();
      for (CORBA::ULong i = 0; i < type->member_count(); ++i) {
        // current_component answers for the position set by seek, so the two calls belong
        // together.
        value->seek(static_cast<CORBA::Long>(i));
        DynamicAny::DynAny_var member = value->current_component();
        out[type->member_name(i)] = decode(member.in(), depth + 1);
      }
      return out;
    }
    case CORBA::tk_sequence:
    case CORBA::tk_array: {
      Json out = Json::array();
      // Counts the elements actually present; for a sequence, type->length() would be the bound
      // instead.
      const CORBA::ULong n = value->component_count();
      for (CORBA::ULong i = 0; i < n; ++i) {
        value->seek(static_cast<CORBA::Long>(i));
        DynamicAny::DynAny_var element = value->current_component();
        out.push_back(decode(element.in(), depth + 1));
      }
      return out;
    }
    case CORBA::tk_union: {
      DynamicAny::DynUnion_var u = DynamicAny::DynUnion::_narrow(value);
      Json out = Json::object();
      // The discriminator can hold a value that selects no member; that prints as {}. Otherwise
      // the object has one key, the active member's name, and the discriminator itself is not
      // shown.
      if (u->has_no_active_member()) return out;
      CORBA::String_var name = u->member_name();
      DynamicAny::DynAny_var member = u->member();
      out[name.in()] = decode(member.in(), depth + 1);
      return out;
    }
    case CORBA::tk_any: {
      CORBA::Any_var inner = value->get_any();
      // The inner value has a type of its own, so it starts afresh with its own DynAny and guard.
      return toJson(inner.in());
    }
    case CORBA::tk_objref: {
      CORBA::Object_var obj = value->get_reference();
      // A nil reference becomes null, and encodeReference turns null back into nil.
      if (CORBA::is_nil(obj)) return nullptr;
      CORBA::String_var ior = m_orb->object_to_string(obj.in());
      return std::string(ior.in());
    }
    case CORBA::tk_TypeCode: {
      CORBA::TypeCode_var t = value->get_typecode();
      return describe(t.in());
    }
    case CORBA::tk_fixed: {
      // Kept as text, because a JSON number held as a double could lose decimal digits.
      DynamicAny::DynFixed_var f = DynamicAny::DynFixed::_narrow(value);
      CORBA::String_var s = f->get_value();
      return std::string(s.in());
    }
    default:
      return "<" + typeName(declared) + ">";
  }
}

// Builds a value of the given type from JSON. Fields the JSON leaves out keep the DynAny's initial
// values (zero, false, empty string, empty sequence), except a missing timestamp, which becomes
// `now`.
CORBA::Any DynamicCodec::fromJson(const nlohmann::json& json, CORBA::TypeCode_ptr type,
                                  const RTC::Time& now) const {
  DynamicAny::DynAny_var dyn;
  try {
    // The factory refuses TypeCodes it cannot represent; this is reported before any field is
    // looked at.
    dyn = m_factory->create_dyn_any_from_type_code(type);
  } catch (const CORBA::Exception& e) {
    throw ToolError::usage("cannot build a value of type " + typeName(type) + " (" + e._name() +
                           ")");
  }
  DynAnyGuard guard(dyn.in());
  encode(json, dyn.in(), "", 0);
  const long tm = timeField(type);
  // An explicit "tm", even a partial one such as {"sec": 5}, is left as encode set it. The test
  // for an object comes first because only an object can name its fields.
  if (tm >= 0 && json.is_object() && !json.contains("tm")) {
    CORBA::Any stamp;
    stamp <<= now;
    // encode has moved the current position, so it is set again before the member is fetched.
    dyn->seek(tm);
    DynamicAny::DynAny_var field = dyn->current_component();
    field->from_any(stamp);
  }
  // to_any hands over a new Any, which the var frees after the return value has been copied from
  // it.
  CORBA::Any_var any = dyn->to_any();
  return any.in();
}

// Writes j into target and calls itself for members and elements, extending path so that an error
// names the innermost field. It either returns with the value written or throws.
void DynamicCodec::encode(const nlohmann::json& j, DynamicAny::DynAny_ptr target,
                          const std::string& path, int depth) const {
  CORBA::TypeCode_var declared = target->type();
  // The helpers are given this type, since member_count, length and the like raise BadKind on an
  // alias; `name` keeps the declared spelling for messages.
  CORBA::TypeCode_var type = unaliased(declared);
  const std::string name = typeName(declared);
  if (depth > kMaxDepth) throw ToolError::usage(where(path) + ": nested too deep");
  try {
    switch (type->kind()) {
      case CORBA::tk_short: target->insert_short(integerOf<CORBA::Short>(j, path, name)); return;
      case CORBA::tk_ushort: target->insert_ushort(integerOf<CORBA::UShort>(j, path, name)); return;
      case CORBA::tk_long: target->insert_long(integerOf<CORBA::Long>(j, path, name)); return;
      case CORBA::tk_ulong: target->insert_ulong(integerOf<CORBA::ULong>(j, path, name)); return;
      case CORBA::tk_longlong:
        target->insert_longlong(integerOf<CORBA::LongLong>(j, path, name));
        return;
      case CORBA::tk_ulonglong:
        target->insert_ulonglong(integerOf<CORBA::ULongLong>(j, path, name));
        return;
      case CORBA::tk_octet: target->insert_octet(integerOf<CORBA::Octet>(j, path, name)); return;
      case CORBA::tk_float:
        // Whole numbers are accepted too, so 4 is as good as 4.0 here, unlike the reverse in
        // integerOf.
        if (!j.is_number()) mismatch(j, path, name);
        target->insert_float(static_cast<CORBA::Float>(j.get<double>()));
        return;
      case CORBA::tk_double:
        if (!j.is_number()) mismatch(j, path, name);
        target->insert_double(j.get<double>());
        return;
      case CORBA::tk_boolean:
        if (!j.is_boolean()) mismatch(j, path, name + " (true or false)");
        target->insert_boolean(j.get<bool>());
        return;
      case CORBA::tk_char:
        // The size counts bytes, so a character that takes two bytes in UTF-8 is refused. The kind
        // is tested first, as get_ref throws on anything but a string.
        if (!j.is_string() || j.get_ref<const std::string&>().size() != 1)
          mismatch(j, path, name + " (a string of one character)");
        target->insert_char(j.get_ref<const std::string&>()[0]);
        return;
      case CORBA::tk_string: encodeString(j, target, type, name, path); return;
      case CORBA::tk_enum: encodeEnum(j, target, type, name, path); return;
      case CORBA::tk_struct: encodeStruct(j, target, type, name, path, depth); return;
      case CORBA::tk_sequence:
      case CORBA::tk_array: encodeElements(j, target, type, name, path, depth); return;
      case CORBA::tk_union: encodeUnion(j, target, type, name, path, depth); return;
      case CORBA::tk_objref: encodeReference(j, target, name, path); return;
      // Some kinds that decode can print, among them any, TypeCode, wstring and fixed, cannot be
      // built from JSON.
      default:
        throw ToolError::usage(where(path) + ": cannot build a value of type " + name);
    }
  } catch (const CORBA::UserException& e) {
    throw ToolError::usage(where(path) + ": the ORB refused it as " + name + " (" + e._name() +
                           ")");
  }
}

void DynamicCodec::encodeString(const nlohmann::json& j, DynamicAny::DynAny_ptr target,
                                CORBA::TypeCode_ptr type, const std::string& name,
                                const std::string& path) const {
  if (!j.is_string()) mismatch(j, path, name);
  const std::string& s = j.get_ref<const std::string&>();
  // insert_string takes a C string and would silently stop at the first NUL.
  if (s.find('\0') != std::string::npos)
    throw ToolError::usage(where(path) + ": a " + name + " cannot hold a NUL character");
  // The bound is compared with the size in bytes; 0 means there is none.
  if (type->length() > 0 && s.size() > type->length())
    throw ToolError::usage(where(path) + ": longer than the " + std::to_string(type->length()) +
                           " characters a " + name + " holds");
  target->insert_string(s.c_str());
}

void DynamicCodec::encodeEnum(const nlohmann::json& j, DynamicAny::DynAny_ptr target,
                              CORBA::TypeCode_ptr type, const std::string& name,
                              const std::string& path) const {
  const std::string expected = "enum " + name + " (one of " + memberNames(type) + ")";
  if (!j.is_string()) mismatch(j, path, expected);
  // An enum's value is its label's position in the type, so the member index can be stored as it
  // is. Numbers are not accepted in place of labels.
  const long index = memberIndex(type, j.get_ref<const std::string&>());
  if (index < 0) mismatch(j, path, expected);
  DynamicAny::DynEnum_var e = DynamicAny::DynEnum::_narrow(target);
  e->set_as_ulong(static_cast<CORBA::ULong>(index));
}

void DynamicCodec::encodeStruct(const nlohmann::json& j, DynamicAny::DynAny_ptr target,
                                CORBA::TypeCode_ptr type, const std::string& name,
                                const std::string& path, int depth) const {
  if (!j.is_object()) mismatch(j, path, name + " (a JSON object)");
  // Goes through the JSON's keys, not the type's members: a member left out keeps its initial
  // value, and a key the type lacks is an error that lists the valid ones. Seeking by index makes
  // the order of the keys irrelevant.
  for (auto it = j.begin(); it != j.end(); ++it) {
    const long index = memberIndex(type, it.key());
    if (index < 0)
      throw ToolError::usage(where(child(path, it.key())) + ": no such field in " + name +
                             " (its fields: " + memberNames(type) + ")");
    target->seek(index);
    DynamicAny::DynAny_var member = target->current_component();
    encode(it.value(), member.in(), child(path, it.key()), depth + 1);
  }
}

void DynamicCodec::encodeElements(const nlohmann::json& j, DynamicAny::DynAny_ptr target,
                                  CORBA::TypeCode_ptr type, const std::string& name,
                                  const std::string& path, int depth) const {
  if (!j.is_array()) mismatch(j, path, name + " (a JSON array)");
  // For an array this is its fixed size, for a sequence its bound, 0 meaning none. Four elements
  // for long[3] are refused; two are accepted and leave the third at its initial value.
  const CORBA::ULong bound = type->length();
  if (bound > 0 && j.size() > bound)
    throw ToolError::usage(where(path) + ": " + std::to_string(j.size()) +
                           " elements, more than the " + std::to_string(bound) + " a " + name +
                           " holds");
  if (type->kind() == CORBA::tk_sequence) {
    DynamicAny::DynSequence_var s = DynamicAny::DynSequence::_narrow(target);
    // A new sequence is empty, so it needs its length before seek can reach an element. An array
    // already has its elements.
    s->set_length(static_cast<CORBA::ULong>(j.size()));
  }
  for (std::size_t i = 0; i < j.size(); ++i) {
    target->seek(static_cast<CORBA::Long>(i));
    DynamicAny::DynAny_var element = target->current_component();
    // The index goes straight after the path, so the third element of "data" is reported as
    // "data[2]".
    encode(j[i], element.in(), path + "[" + std::to_string(i) + "]", depth + 1);
  }
}

void DynamicCodec::encodeUnion(const nlohmann::json& j, DynamicAny::DynAny_ptr target,
                               CORBA::TypeCode_ptr type, const std::string& name,
                               const std::string& path, int depth) const {
  const std::string expected =
      "union " + name + " (an object with one of " + memberNames(type) + ")";
  // The single key chooses the member. The {} that decode prints for a union with no active member
  // is therefore refused.
  if (!j.is_object() || j.size() != 1) mismatch(j, path, expected);
  const std::string key = j.begin().key();
  const long index = memberIndex(type, key);
  if (index < 0) mismatch(j, path, expected);
  DynamicAny::DynUnion_var u = DynamicAny::DynUnion::_narrow(target);
  // The default member has no case label to use as a discriminator, so the DynUnion is asked to
  // choose a fitting value itself.
  if (type->default_index() == index) {
    u->set_to_default_member();
  } else {
    // The label of the chosen case becomes the discriminator. This has to happen before
    // u->member() below, because the discriminator decides which member is active.
    CORBA::Any_var label = type->member_label(static_cast<CORBA::ULong>(index));
    DynamicAny::DynAny_var disc = m_factory->create_dyn_any(label.in());
    // This DynAny is created here and is not a component of target, so the guard on the top-level
    // value would not destroy it.
    DynAnyGuard discGuard(disc.in());
    u->set_discriminator(disc.in());
  }
  DynamicAny::DynAny_var member = u->member();
  encode(j.begin().value(), member.in(), child(path, key), depth + 1);
}

void DynamicCodec::encodeReference(const nlohmann::json& j, DynamicAny::DynAny_ptr target,
                                   const std::string& name, const std::string& path) const {
  if (j.is_null()) {
    target->insert_reference(CORBA::Object::_nil());
    return;
  }
  if (!j.is_string()) mismatch(j, path, name + " (an \"IOR:\" string or null)");
  CORBA::Object_var obj;
  try {
    // Parses the string into a reference. Malformed text raises a system exception, which encode's
    // own handler would let through, so it is caught here.
    obj = m_orb->string_to_object(j.get_ref<const std::string&>().c_str());
  } catch (const CORBA::Exception&) {
    throw ToolError::usage(where(path) + ": malformed object reference");
  }
  // A reference that does not suit the field's type makes the ORB raise a user exception, which
  // encode reports with the path.
  target->insert_reference(obj.in());
}

}  // namespace flowctl
