#include "dataport/buffer/PollWait.h"

#include <ace/Monotonic_Time_Policy.h>
#include <ace/Time_Value_T.h>

namespace RTC {

// The monotonic clock as an ACE time value (which normalises itself when
// made), so a clock step neither stretches nor cuts a wait. ACE reports a
// failed read as time zero, which a running monotonic clock never shows.
bool PollWait::monotonicMicros(std::int64_t& nowUs) {
  const ACE_Time_Value_T<ACE_Monotonic_Time_Policy> now = ACE_Monotonic_Time_Policy()();
  if (now == ACE_Time_Value::zero) return false;
  nowUs = static_cast<std::int64_t>(now.sec()) * 1000000 + static_cast<std::int64_t>(now.usec());
  return true;
}

}  // namespace RTC
