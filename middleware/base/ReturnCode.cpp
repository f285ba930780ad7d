/*
 * Turns return codes and life-cycle states into string literals, which the caller must not free.
 * Values outside the listed cases give "UNKNOWN", never null.
 */
#include "middleware/base/ReturnCode.h"

namespace RTC {

const char* toString(ReturnCode_t code) {
  switch (code) {
    case RTC_OK: return "RTC_OK";
    case RTC_ERROR: return "RTC_ERROR";
    case BAD_PARAMETER: return "BAD_PARAMETER";
    case UNSUPPORTED: return "UNSUPPORTED";
    case OUT_OF_RESOURCES: return "OUT_OF_RESOURCES";
    case PRECONDITION_NOT_MET: return "PRECONDITION_NOT_MET";
    default: return "UNKNOWN";
  }
}

// The text leaves out the enumerator's suffix: CREATED_STATE gives "CREATED".
const char* toString(LifeCycleState state) {
  switch (state) {
    case CREATED_STATE: return "CREATED";
    case INACTIVE_STATE: return "INACTIVE";
    case ACTIVE_STATE: return "ACTIVE";
    case ERROR_STATE: return "ERROR";
    default: return "UNKNOWN";
  }
}

}  // namespace RTC
