#ifndef TAVRIN_COMPONENT_TAVRIN_H
#define TAVRIN_COMPONENT_TAVRIN_H

#include <BasicDataType.hh>

#include "component/DirectInOut.h"
#include "dataport/port/InPort.h"
#include "dataport/port/OutPort.h"
#include "dataport/buffer/RingBuffer.h"
#include "middleware/runtime/DataFlowComponentBase.h"
#include "middleware/runtime/Manager.h"

// The pass-through component: every sample written into its port "in" is
// printed as a trace line and forwarded, inside that write, to its port
// "out". It has no periodic work.
class Tavrin : public RTC::DataFlowComponentBase {
 public:
  explicit Tavrin(RTC::Manager* manager);
  ~Tavrin() override;

  RTC::ReturnCode_t onInitialize() override;

 protected:
  // Reachable from derived classes, so that a test can look at the ports
  // the component was built with.
  RTC::TimedLong m_inValue;
  RTC::InPort<RTC::TimedLong, RTC::RingBuffer> m_inputPort;
  RTC::TimedLong m_outValue;
  RTC::OutPort<RTC::TimedLong, RTC::RingBuffer> m_outputPort;
  DirectInOut<RTC::TimedLong> m_directInOut;
};

extern "C" {
// Registers the component's factory and profile with the manager.
void TavrinInit(RTC::Manager* manager);
}

#endif
