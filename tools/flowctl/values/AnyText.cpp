/*
 * Renders the value in a CORBA Any as JSON or as plain text. json switches on the value's TypeCode
 * and extracts basic kinds directly, leaving structs, sequences, aliases and the like to
 * DynamicCodec; text builds on json and strips what a reader does not need, such as quotes. The
 * NVList methods apply these two to each entry's value.
 */
#include "tools/flowctl/values/AnyText.h"

#include <BasicDataType.hh>

#include "tools/flowctl/values/SampleCodec.h"

namespace flowctl {

// The ORB_var releases its reference on destruction, so it takes a duplicate and leaves the
// caller's reference alone.
AnyText::AnyText(CORBA::ORB_ptr orb) : m_orb(CORBA::ORB::_duplicate(orb)), m_codec(orb) {}

std::string AnyText::typeName(const CORBA::Any& value) {
  CORBA::TypeCode_var tc = value.type();
  return DynamicCodec::typeName(tc.in());
}

// A case whose extraction fails breaks out to the last line and yields the type's name, such as
// "<long>", instead of an error.
nlohmann::ordered_json AnyText::json(const CORBA::Any& value) const {
  CORBA::TypeCode_var tc = value.type();
  switch (tc->kind()) {
    case CORBA::tk_null:
    case CORBA::tk_void:
      return nullptr;
    case CORBA::tk_string: {
      const char* s = nullptr;
      // The characters still belong to the Any, hence the copy into a std::string.
      if (value >>= s) return std::string(s ? s : "");
      break;
    }
    case CORBA::tk_objref: {
      CORBA::Object_var obj;
      if (value >>= CORBA::Any::to_object(obj.out())) {
        CORBA::String_var ior = m_orb->object_to_string(obj);
        return std::string(ior.in());
      }
      break;
    }
    // boolean, char and octet go through the to_ helpers because the C++ mapping does not
    // guarantee them distinct C++ types for overloading.
    case CORBA::tk_boolean: {
      CORBA::Boolean b = false;
      if (value >>= CORBA::Any::to_boolean(b)) return static_cast<bool>(b);
      break;
    }
    case CORBA::tk_char: {
      CORBA::Char c = 0;
      if (value >>= CORBA::Any::to_char(c)) return std::string(1, static_cast<char>(c));
      break;
    }
    case CORBA::tk_octet: {
      CORBA::Octet o = 0;
      if (value >>= CORBA::Any::to_octet(o)) return static_cast<unsigned>(o);
      break;
    }
    case CORBA::tk_short: {
      CORBA::Short v = 0;
      if (value >>= v) return v;
      break;
    }
    case CORBA::tk_ushort: {
      CORBA::UShort v = 0;
      if (value >>= v) return v;
      break;
    }
    case CORBA::tk_long: {
      CORBA::Long v = 0;
      if (value >>= v) return v;
      break;
    }
    case CORBA::tk_ulong: {
      CORBA::ULong v = 0;
      if (value >>= v) return v;
      break;
    }
    case CORBA::tk_longlong: {
      CORBA::LongLong v = 0;
      if (value >>= v) return static_cast<long long>(v);
      break;
    }
    case CORBA::tk_ulonglong: {
      CORBA::ULongLong v = 0;
      if (value >>= v) return static_cast<unsigned long long>(v);
      break;
    }
    case CORBA::tk_float: {
      CORBA::Float v = 0;
      if (value >>= v) return v;
      break;
    }
    case CORBA::tk_double: {
      CORBA::Double v = 0;
      if (value >>= v) return v;
      break;
    }
    case CORBA::tk_TypeCode: {
      // The extracted TypeCode stays the Any's property, so it is held in a plain pointer and not
      // released.
      CORBA::TypeCode_ptr type = CORBA::TypeCode::_nil();
      if ((value >>= type) && !CORBA::is_nil(type)) return DynamicCodec::describe(type);
      break;
    }
    default: {
      // TimedLong is tried first to get the flat form {"sec":1,"nsec":2,"data":5}; the codec would
      // nest the first two under "tm".
      const RTC::TimedLong* sample = nullptr;
      if (value >>= sample)
        return nlohmann::ordered_json{{"sec", static_cast<unsigned long>(sample->tm.sec)},
                                      {"nsec", static_cast<unsigned long>(sample->tm.nsec)},
                                      {"data", static_cast<long>(sample->data)}};
      return m_codec.toJson(value);
    }
  }
  return "<" + typeName(value) + ">";
}

// TimedLong is tested before json, which would turn it into an object. Null becomes empty text and
// a string loses its JSON quotes and escapes; the rest is compact JSON, such as true or [1,2].
std::string AnyText::text(const CORBA::Any& value) const {
  const RTC::TimedLong* sample = nullptr;
  if (value >>= sample) return SampleCodec::format(*sample, SampleCodec::Format::Text);
  const nlohmann::ordered_json j = json(value);
  if (j.is_null()) return "";
  if (j.is_string()) return j.get<std::string>();
  return j.dump();
}

// Unlike the JSON object below, this keeps repeated names, one pair per entry.
std::vector<std::pair<std::string, std::string>> AnyText::entries(
    const SDOPackage::NVList& list) const {
  std::vector<std::pair<std::string, std::string>> out;
  out.reserve(list.length());
  for (CORBA::ULong i = 0; i < list.length(); ++i)
    out.emplace_back(static_cast<const char*>(list[i].name), text(list[i].value));
  return out;
}

nlohmann::ordered_json AnyText::json(const SDOPackage::NVList& list) const {
  // Created as an object explicitly, so an empty list gives {} and not null.
  nlohmann::ordered_json out = nlohmann::ordered_json::object();
  for (CORBA::ULong i = 0; i < list.length(); ++i) {
    const std::string name = static_cast<const char*>(list[i].name);
    if (!out.contains(name)) out[name] = json(list[i].value);
  }
  return out;
}

}  // namespace flowctl
