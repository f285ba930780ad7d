#ifndef TAVRIN_MIDDLEWARE_RUNTIME_PARAMETERSERVANT_H
#define TAVRIN_MIDDLEWARE_RUNTIME_PARAMETERSERVANT_H

#include "middleware/base/InternalHeader.h"

#include <Parameters.hh>

namespace RTC {

class ParameterSet;
class TimerSet;

// A component's ParameterService: lists, reads and sets its parameters
// and lists its timers. Served beside the component's own object, which
// publishes this one's reference in its profile ("parameters.service").
// Under --security, setting needs the configure permission.
class ParameterServant : public virtual POA_TavrinConf::ParameterService,
                         public virtual PortableServer::RefCountServantBase {
 public:
  ParameterServant(ParameterSet& parameters, TimerSet& timers);

  TavrinConf::ParameterInfoList* list_parameters() override;
  TavrinConf::ParameterInfo* get_parameter(const char* name) override;
  void set_parameter(const char* name, const char* value) override;
  TavrinConf::TimerInfoList* list_timers() override;

  // The timers' figures as the IDL carries them, for the profile too.
  static TavrinConf::TimerInfoList timerList(const TimerSet& timers);

 private:
  ParameterSet& m_parameters;
  TimerSet& m_timers;
};

}  // namespace RTC

#endif
