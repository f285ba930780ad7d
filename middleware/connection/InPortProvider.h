#ifndef TAVRIN_MIDDLEWARE_INPORTPROVIDER_H
#define TAVRIN_MIDDLEWARE_INPORTPROVIDER_H

#include "middleware/base/InternalHeader.h"

#include <SDOPackage.hh>

#include "middleware/connection/PortProviderBase.h"

namespace RTC {

// Description of an interface that an input port offers to peers (see
// PortProviderBase). The derived class publishes what a peer needs into
// each connection itself.
class InPortProvider : public PortProviderBase {
 public:
  // The base publishes nothing.
  void publishInterface(SDOPackage::NVList& properties) override;
  // A connection this provider published into has ended (or was not
  // made): whatever it holds for that connection goes. The base holds
  // nothing.
  virtual void unpublishInterface(const SDOPackage::NVList&) {}
};

}  // namespace RTC

#endif
