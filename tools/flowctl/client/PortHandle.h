#ifndef TAVRIN_TOOLS_FLOWCTL_PORTHANDLE_H
#define TAVRIN_TOOLS_FLOWCTL_PORTHANDLE_H

#include <string>

#include <RTC.hh>

namespace flowctl {

// A port found from a user's address, with the profile it had when found.
struct PortHandle {
  RTC::PortService_var ref;
  RTC::PortProfile_var profile;
  std::string label;     // as the user named it, for messages ("Tavrin0.rtc:in")
  std::string portType;  // "DataInPort", "DataOutPort", or "" when it says none
  std::string dataType;  // "TimedLong", or ""

  bool isInPort() const { return portType == "DataInPort"; }
  bool isOutPort() const { return portType == "DataOutPort"; }
};

}  // namespace flowctl

#endif
