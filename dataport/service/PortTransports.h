#ifndef TAVRIN_DATAPORT_PORTTRANSPORTS_H
#define TAVRIN_DATAPORT_PORTTRANSPORTS_H

#include "middleware/base/InternalHeader.h"

#include <algorithm>
#include <memory>
#include <string>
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

  // Every interface type of `transports`, pushed or pulled, each once, in
  // the transports' order: what a port's profile lists.
  template <class T>
  static std::vector<std::string> interfaceTypes(
      const std::vector<std::unique_ptr<PortTransport<T>>>& transports) {
    std::vector<std::string> types;
    for (const auto& transport : transports)
      for (const auto& list : {transport->pushTypes(), transport->pullTypes()})
        for (const std::string& type : list)
          if (std::find(types.begin(), types.end(), type) == types.end()) types.push_back(type);
    return types;
  }
};

}  // namespace RTC

#endif
