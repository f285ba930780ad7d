#ifndef TAVRIN_MIDDLEWARE_PERIODICPULLER_H
#define TAVRIN_MIDDLEWARE_PERIODICPULLER_H

#include "middleware/base/InternalHeader.h"

#include <memory>

#include <SDOPackage.hh>

#include "middleware/connection/ConnectionThread.h"
#include "middleware/connection/OutPortConsumer.h"

namespace RTC {

// Drives a pull connection: a thread of its own calls the consumer's
// pull() at a fixed rate, the first time at once. Owns the consumer and
// unsubscribes it when destroyed.
//
// Threads: built and destroyed by the thread that makes or ends the
// connection; the pull thread is owned and joined by the destructor.
class PeriodicPuller {
 public:
  PeriodicPuller(std::unique_ptr<OutPortConsumer> consumer, const SDOPackage::NVList& properties,
                 double rateHz);
  ~PeriodicPuller();

  PeriodicPuller(const PeriodicPuller&) = delete;
  PeriodicPuller& operator=(const PeriodicPuller&) = delete;

 private:
  void run();

  std::unique_ptr<OutPortConsumer> m_consumer;
  SDOPackage::NVList m_properties;
  const double m_rate;
  ConnectionThread m_thread;  // last: stopped before the rest goes
};

}  // namespace RTC

#endif
