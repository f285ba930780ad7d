/*
 * Answers the remote ParameterService calls by translating between CORBA types and the component's
 * ParameterSet and TimerSet. Reading or setting one parameter starts with ParameterSet::find, and
 * a name it doesn't know becomes UnknownParameter with the nearest declared name in it. The
 * servant keeps references, so both sets must outlive it, and it adds no lock of its own.
 */
#include "middleware/runtime/ParameterServant.h"

#include "middleware/base/Logger.h"
#include "middleware/runtime/ParameterBase.h"
#include "middleware/runtime/ParameterSet.h"
#include "middleware/runtime/TimerSet.h"

namespace RTC {

ParameterServant::ParameterServant(ParameterSet& parameters, TimerSet& timers)
    : m_parameters(parameters), m_timers(timers) {}

// The ORB's skeleton frees the returned object, so each call hands over a fresh heap copy.
TavrinConf::ParameterInfoList* ParameterServant::list_parameters() {
  return new TavrinConf::ParameterInfoList(m_parameters.list());
}

TavrinConf::ParameterInfo* ParameterServant::get_parameter(const char* name) {
  const std::string wanted = name != nullptr ? name : "";
  const ParameterBase* p = m_parameters.find(wanted);
  if (p == nullptr)
    throw TavrinConf::UnknownParameter(wanted.c_str(), m_parameters.closest(wanted).c_str());
  return new TavrinConf::ParameterInfo(ParameterSet::infoOf(*p));
}

void ParameterServant::set_parameter(const char* name, const char* value) {
  const std::string wanted = name != nullptr ? name : "";
  ParameterBase* p = m_parameters.find(wanted);
  if (p == nullptr)
    throw TavrinConf::UnknownParameter(wanted.c_str(), m_parameters.closest(wanted).c_str());
  // The parameter judges the text itself; Malformed and Refused become different exceptions, each
  // with its reason, so a client can tell them apart.
  const ParameterBase::Outcome outcome = p->assignText(value != nullptr ? value : "");
  switch (outcome.result) {
    case ParameterBase::Result::Taken:
      Logger::info("parameter " + wanted + " set to " + p->valueText());
      return;
    case ParameterBase::Result::Malformed:
      throw TavrinConf::MalformedValue(outcome.reason.c_str());
    case ParameterBase::Result::Refused:
      throw TavrinConf::ValueRefused(outcome.reason.c_str());
  }
}

TavrinConf::TimerInfoList* ParameterServant::list_timers() {
  return new TavrinConf::TimerInfoList(timerList(m_timers));
}

TavrinConf::TimerInfoList ParameterServant::timerList(const TimerSet& timers) {
  const std::vector<TimerSet::Figures> figures = timers.figures();
  TavrinConf::TimerInfoList list;
  list.length(static_cast<CORBA::ULong>(figures.size()));
  for (CORBA::ULong i = 0; i < list.length(); ++i) {
    list[i].name = figures[i].name.c_str();
    // Seconds as a double, so a 20 ms period goes out as 0.02.
    list[i].period = std::chrono::duration<double>(figures[i].period).count();
    list[i].ticks = figures[i].ticks;
    list[i].overruns = figures[i].overruns;
    list[i].rate_parameter = figures[i].rateParameter.c_str();
  }
  return list;
}

}  // namespace RTC
