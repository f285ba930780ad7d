#ifndef TAVRIN_MIDDLEWARE_OUTPORTPROVIDER_H
#define TAVRIN_MIDDLEWARE_OUTPORTPROVIDER_H

#include "middleware/base/InternalHeader.h"

#include <SDOPackage.hh>

#include "middleware/connection/PortProviderBase.h"

namespace RTC {

// Description of an interface that an output port offers to peers (see
// PortProviderBase). Unlike the input side, the entries a peer needs are
// kept ready in m_properties and publishInterface() copies them into a
// connection.
class OutPortProvider : public PortProviderBase {
 public:
  // When the connection asks for this provider's interface type (its
  // "dataport.interface_type" entry), appends a copy of m_properties to it;
  // otherwise leaves it unchanged.
  void publishInterface(SDOPackage::NVList& properties) override;
};

}  // namespace RTC

#endif
