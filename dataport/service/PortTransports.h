#ifndef TAVRIN_DATAPORT_PORTTRANSPORTS_H
#define TAVRIN_DATAPORT_PORTTRANSPORTS_H

#include "middleware/base/InternalHeader.h"

#include <memory>
#include <vector>

#include "dataport/corba/CorbaTransport.h"
#include "dataport/port/PortTransport.h"
#include "dataport/shm/ShmTransport.h"

namespace RTC {

// The transports a data port of sample type T takes part in, in order of
// preference: the first one's interface types come first in the port's
// profile. A transport is added here, once, with its room.
class PortTransports {
 public:
  template <class T>
  static std::vector<std::unique_ptr<PortTransport<T>>> forType() {
    std::vector<std::unique_ptr<PortTransport<T>>> transports;
    transports.push_back(std::make_unique<CorbaTransport<T>>());
    transports.push_back(std::make_unique<ShmTransport<T>>());
    return transports;
  }
};

}  // namespace RTC

#endif
