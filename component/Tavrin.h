#ifndef TAVRIN_COMPONENT_TAVRIN_H
#define TAVRIN_COMPONENT_TAVRIN_H

#include <BasicDataType.hh>

#include "component/DirectInOut.h"
#include "tavrin/Component.h"

// The pass-through component: every sample written into its port "in" is
// printed as a trace line and forwarded, inside that write, to its port
// "out". It has no periodic work.
class Tavrin : public tavrin::Component {
 public:
  explicit Tavrin(RTC::Manager* manager);
  ~Tavrin() override;

  RTC::ReturnCode_t onInitialize() override;

 protected:
  // Reachable from derived classes, so that a test can look at the ports
  // the component was built with.
  tavrin::Input<RTC::TimedLong>& m_inputPort;
  tavrin::Output<RTC::TimedLong>& m_outputPort;
  DirectInOut<RTC::TimedLong> m_directInOut;
};

extern "C" {
// Registers the component's factory and profile with the manager.
void TavrinInit(RTC::Manager* manager);
}

#endif
