#ifndef TAVRIN_DATAPORT_SAMPLETYPECODE_H
#define TAVRIN_DATAPORT_SAMPLETYPECODE_H

#include "middleware/base/InternalHeader.h"

// The Any insertions of the sample types are global operators that
// argument-dependent lookup does not find: a sample type's generated
// header comes before this template.
#include <BasicDataType.hh>
#include <SDOPackage.hh>

namespace RTC {

// The port-profile entry "dataport.data_typecode": an any holding the
// TypeCode of the port's sample type T, from which a peer can decode and
// build samples of a type it was not compiled with.
template <class T>
SDOPackage::NameValue typeCodeEntry() {
  CORBA::Any sample;
  sample <<= T{};
  CORBA::TypeCode_var type = sample.type();
  SDOPackage::NameValue entry;
  entry.name = CORBA::string_dup("dataport.data_typecode");
  entry.value <<= type.in();
  return entry;
}

}  // namespace RTC

#endif
