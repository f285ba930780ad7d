#ifndef TAVRIN_NOW_H
#define TAVRIN_NOW_H

#include <chrono>

#include <BasicDataType.hh>

namespace tavrin {

// The wall-clock time now, as a sample's time stamp: whole seconds since
// the epoch and the nanoseconds past them.
//
//   RTC::TimedLong sample{};
//   sample.tm = tavrin::now();
inline RTC::Time now() {
  const auto sinceEpoch = std::chrono::system_clock::now().time_since_epoch();
  const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(sinceEpoch).count();
  RTC::Time stamp;
  stamp.sec = static_cast<CORBA::ULong>(ns / 1000000000);
  stamp.nsec = static_cast<CORBA::ULong>(ns % 1000000000);
  return stamp;
}

}  // namespace tavrin

#endif
