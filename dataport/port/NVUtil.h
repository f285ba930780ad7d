#ifndef TAVRIN_DATAPORT_NVUTIL_H
#define TAVRIN_DATAPORT_NVUTIL_H

#include "middleware/base/InternalHeader.h"

// The typed Any insertions below must be declared before the templates are
// defined: omniidl puts them in the global namespace, where argument-
// dependent lookup does not look for RTC types.
#include <DataPort.hh>
#include <SDOPackage.hh>

#include "middleware/base/NVUtil.h"

namespace NVUtil {

// Builds one property entry from a name and a value. Both are copied: the
// entry owns a duplicate of the name and an Any holding its own copy of the
// value, so the caller keeps what it passed. An object reference (an
// RTC::InPortAny_ptr, say) goes in by the copying insertion: the Any takes a
// reference of its own and the caller's count is untouched.
template <class T>
SDOPackage::NameValue newNV(const char* name, T value) {
  SDOPackage::NameValue nv;
  nv.name = CORBA::string_dup(name);
  nv.value <<= value;
  return nv;
}

// An owning holder (RTC::OutPortAny_var) stays the owner: the Any gets a
// duplicate of the reference the holder carries. Taking the holder by
// reference means no temporary holder exists whose release could balance
// the wrong duplicate.
template <class ObjRef, class Helper>
SDOPackage::NameValue newNV(const char* name, const _CORBA_ObjRef_Var<ObjRef, Helper>& value) {
  SDOPackage::NameValue nv;
  nv.name = CORBA::string_dup(name);
  nv.value <<= value.in();
  return nv;
}

}  // namespace NVUtil

#endif
