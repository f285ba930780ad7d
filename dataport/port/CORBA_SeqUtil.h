#ifndef TAVRIN_DATAPORT_CORBA_SEQUTIL_H
#define TAVRIN_DATAPORT_CORBA_SEQUTIL_H

#include "middleware/base/InternalHeader.h"

#include <omniORB4/CORBA.h>

// Operations on the ORB's sequence types, which offer only length and index.
namespace CORBA_SeqUtil {

// Appends a deep copy of `element` at the end of `sequence`. The element is
// taken by value so that a temporary (a freshly built NameValue) can be
// handed over directly; the sequence keeps its own copy. The sequence grows
// by exactly one entry, so this suits the short property lists of ports, not
// bulk data.
template <class Sequence, class Element>
void push_back(Sequence& sequence, Element element) {
  const CORBA::ULong length = sequence.length();
  sequence.length(length + 1);
  sequence[length] = element;
}

}  // namespace CORBA_SeqUtil

#endif
