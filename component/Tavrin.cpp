#include "component/Tavrin.h"

#include "tavrin/ComponentInfo.h"
#include "tavrin/Run.h"

namespace {

// The component's profile; the kit adds the keys every component has
// (activity_type SPORADIC, kind DataFlowComponent, language C++, ...).
tavrin::ComponentInfo tavrinInfo() {
  tavrin::ComponentInfo info;
  info.name = "Tavrin";
  info.description = "Tavrin component";
  info.version = "0.1";
  info.vendor = "Halvic";
  info.category = "Generic";
  info.maxInstances = 10;
  return info;
}

}  // namespace

// "in" is published before "out". Its callback forwards through
// m_directInOut, which exists by the time any sample can arrive: peers
// reach the port only once the constructor has returned.
Tavrin::Tavrin(RTC::Manager* manager)
    : tavrin::Component(manager),
      m_inputPort(addInPort<RTC::TimedLong>(
          "in", [this](const RTC::TimedLong& value) { m_directInOut(value); }, 64)),
      m_outputPort(addOutPort<RTC::TimedLong>("out", 8)),
      m_directInOut(m_outputPort) {}

Tavrin::~Tavrin() {}

RTC::ReturnCode_t Tavrin::onInitialize() { return RTC::RTC_OK; }

extern "C" void TavrinInit(RTC::Manager* manager) {
  tavrin::registerComponent<Tavrin>(manager, tavrinInfo());
}
