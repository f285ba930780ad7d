#ifndef TAVRIN_BATCHSEQUENCE_H
#define TAVRIN_BATCHSEQUENCE_H

#pragma push_macro("TAVRIN_INCLUDING_INTERNALS")
#define TAVRIN_INCLUDING_INTERNALS
#include "dataport/corba/SequenceOf.h"
#pragma pop_macro("TAVRIN_INCLUDING_INTERNALS")

// Lets samples of a type of the user's own IDL travel in batches: names the
// IDL sequence that carries several of them in one call. Written once per
// type, at namespace scope, after the type's generated header:
//
//   TAVRIN_BATCH_SEQUENCE(MyModule::MySample, MyModule::MySampleSeq);
//
// Without it the type's ports take and send one sample a call only.
#define TAVRIN_BATCH_SEQUENCE(SAMPLE, SEQUENCE) \
  template <>                                   \
  struct RTC::SequenceOf<SAMPLE> {              \
    using type = SEQUENCE;                      \
  }

#endif
