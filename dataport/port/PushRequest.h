#ifndef TAVRIN_DATAPORT_PUSHREQUEST_H
#define TAVRIN_DATAPORT_PUSHREQUEST_H

#include "middleware/base/InternalHeader.h"

#include <string>

#include <SDOPackage.hh>

#include "middleware/connection/ConnectionSettings.h"
#include "middleware/connection/PublisherContext.h"
#include "middleware/connection/PublisherFactory.h"
#include "middleware/connection/PublisherWaker.h"

namespace RTC {

// What a push connection asks of the transport that carries it.
struct PushRequest {
  const std::string& portName;
  const std::string& dataType;
  const SDOPackage::NVList& properties;
  const ConnectionSettings& settings;
  const PublisherContext& context;
  // For the transports that push one sample a call: the connection's
  // subscription (Flush, New, Periodic) around a consumer of their own.
  const PublisherFactory& publishers;
  PublisherWaker& waker;
};

}  // namespace RTC

#endif
