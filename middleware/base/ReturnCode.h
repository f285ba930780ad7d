#ifndef TAVRIN_MIDDLEWARE_RETURNCODE_H
#define TAVRIN_MIDDLEWARE_RETURNCODE_H

#include "middleware/base/InternalHeader.h"

#include <RTC.hh>

namespace RTC {

// "RTC_OK", "BAD_PARAMETER", ... for messages.
const char* toString(ReturnCode_t code);
const char* toString(LifeCycleState state);

}  // namespace RTC

#endif
