/*
 * Looks up, reads and extends name-value lists. The readers go through find_index() and treat a
 * missing entry and a value of another type alike, so callers get one "not there" answer. The two
 * append functions grow the list first and then fill the new slots.
 */
#include "middleware/base/NVUtil.h"

#include <cstring>

namespace NVUtil {

CORBA::Long find_index(const SDOPackage::NVList& list, const char* name) {
  for (CORBA::ULong i = 0; i < list.length(); ++i) {
    const char* entry = list[i].name;
    if (entry != nullptr && std::strcmp(entry, name) == 0) return static_cast<CORBA::Long>(i);
  }
  return -1;
}

namespace {
// The text still belongs to the list's entry: use or copy it before that entry changes, and don't
// free it.
const char* stringAt(const SDOPackage::NVList& list, const char* name) {
  const CORBA::Long index = find_index(list, name);
  if (index < 0) return nullptr;
  const char* text = nullptr;
  if (!(list[static_cast<CORBA::ULong>(index)].value >>= text)) return nullptr;
  return text;
}
}  // namespace

bool isStringValue(const SDOPackage::NVList& list, const char* name, const char* value) {
  const char* text = stringAt(list, name);
  return text != nullptr && std::strcmp(text, value) == 0;
}

bool isString(const SDOPackage::NVList& list, const char* name) {
  return stringAt(list, name) != nullptr;
}

std::string toString(const SDOPackage::NVList& list, const char* name,
                     const std::string& fallback) {
  const char* text = stringAt(list, name);
  return text != nullptr ? std::string(text) : fallback;
}

CORBA::Object_ptr findObject(const SDOPackage::NVList& list, const char* name) {
  const CORBA::Long index = find_index(list, name);
  if (index < 0) return CORBA::Object::_nil();
  CORBA::Object_var obj;
  if (!(list[static_cast<CORBA::ULong>(index)].value >>= CORBA::Any::to_object(obj.out())))
    return CORBA::Object::_nil();
  // _retn() gives up the _var's ownership, so its destructor doesn't release the reference being
  // returned.
  return obj._retn();
}

void append(SDOPackage::NVList& dest, const SDOPackage::NVList& source) {
  const CORBA::ULong start = dest.length();
  dest.length(start + source.length());
  // With 2 entries in dest and 3 in source, the length becomes 5 and slots 2 to 4 are filled.
  for (CORBA::ULong i = 0; i < source.length(); ++i) dest[start + i] = source[i];
}

void appendString(SDOPackage::NVList& list, const char* name, const char* value) {
  const CORBA::ULong n = list.length();
  list.length(n + 1);
  list[n].name = CORBA::string_dup(name);
  list[n].value <<= value;
}

}  // namespace NVUtil
