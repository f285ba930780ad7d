#ifndef TAVRIN_MIDDLEWARE_NVUTIL_H
#define TAVRIN_MIDDLEWARE_NVUTIL_H

#include "middleware/base/InternalHeader.h"

#include <string>

#include <SDOPackage.hh>

// Reading and combining name-value property lists. Entries are matched by
// exact name; the first entry of a name wins where a list has several.
namespace NVUtil {

// Index of the first entry named `name`, or -1 when there is none.
CORBA::Long find_index(const SDOPackage::NVList& list, const char* name);

// True only when the entry `name` exists, holds a string, and that string
// equals `value`.
bool isStringValue(const SDOPackage::NVList& list, const char* name, const char* value);

// True when the entry `name` exists and holds a string.
bool isString(const SDOPackage::NVList& list, const char* name);

// The string held by entry `name`, or `fallback` when the entry is missing
// or holds something else.
std::string toString(const SDOPackage::NVList& list, const char* name,
                     const std::string& fallback = "");

// The object reference held by entry `name`, as a new reference the caller
// owns (release it, or take it into an _var); nil when the entry is missing,
// holds something else, or holds a nil reference.
CORBA::Object_ptr findObject(const SDOPackage::NVList& list, const char* name);

// Appends copies of every entry of `source`, in order, to `dest`.
void append(SDOPackage::NVList& dest, const SDOPackage::NVList& source);

// Appends one entry holding a copy of the string `value`.
void appendString(SDOPackage::NVList& list, const char* name, const char* value);

}  // namespace NVUtil

#endif
