#ifndef TAVRIN_TOOLS_FLOWCTL_PARAMETERCLIENT_H
#define TAVRIN_TOOLS_FLOWCTL_PARAMETERCLIENT_H

#include <string>

#include <nlohmann/json.hpp>
#include <Parameters.hh>
#include <RTC.hh>

#include "tools/flowctl/client/Session.h"

namespace flowctl {

// A component's parameters and timers, through the ParameterService its
// profile publishes ("parameters.service"): what `flowctl param`, `apply`
// and the dashboard's edit fields use, so that each refuses with the same
// line. Every failure is a ToolError: a value that is not of the
// parameter's type is a usage error (status 2); an unknown name, a value
// the component refuses, a component that cannot be reached or lacks the
// permission are failures (status 1). The lines name the component:
// "Doubler0.rtc: gain takes a double, not 'abc'".
class ParameterClient {
 public:
  // `label` names the component in messages (its address as given).
  ParameterClient(Session& session, RTC::RTObject_ptr component, const std::string& label);
  ParameterClient(Session& session, const std::string& address);

  const std::string& label() const { return m_label; }

  TavrinConf::ParameterInfoList* list();
  TavrinConf::ParameterInfo* get(const std::string& name);
  void set(const std::string& name, const std::string& value);
  TavrinConf::TimerInfoList* timers();

  // A parameter as JSON: name, type, value, default, minimum, maximum,
  // allowed, description, values typed as the parameter is (a number, a
  // boolean, a list), bounds null where there is none.
  static nlohmann::ordered_json json(const TavrinConf::ParameterInfo& info);
  static nlohmann::ordered_json json(const TavrinConf::TimerInfo& timer);
  // A value's text as JSON of its type; the text itself where it does not read.
  static nlohmann::ordered_json typedValue(const std::string& type, const std::string& text);
  // Whether two texts are the same value of `type` ("4" and "4.0" of a double).
  static bool sameValue(const std::string& type, const std::string& a, const std::string& b);

 private:
  void reach(RTC::RTObject_ptr component);

  Session& m_session;
  std::string m_label;
  TavrinConf::ParameterService_var m_service;
};

}  // namespace flowctl

#endif
