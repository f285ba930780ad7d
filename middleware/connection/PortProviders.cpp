/*
 * Puts a provider's attributes into a port's property list and, for an output provider, its stored
 * entries into a connection's properties.
 */
#include "middleware/connection/InPortProvider.h"
#include "middleware/base/NVUtil.h"
#include "middleware/connection/OutPortProvider.h"
#include "middleware/connection/PortProviderBase.h"

namespace RTC {

void PortProviderBase::publishInterfaceProfile(SDOPackage::NVList& properties) {
  NVUtil::appendString(properties, "dataport.data_type", m_dataType.c_str());
  NVUtil::appendString(properties, "dataport.interface_type", m_interfaceType.c_str());
  NVUtil::appendString(properties, "dataport.dataflow_type", m_dataFlowType.c_str());
  NVUtil::appendString(properties, "dataport.subscription_type", m_subscriptionType.c_str());
}

// Leaves the connection unchanged; an input provider with entries for its peers must override
// this.
void InPortProvider::publishInterface(SDOPackage::NVList&) {}

void OutPortProvider::publishInterface(SDOPackage::NVList& properties) {
  // Filters by the connection's interface type, so a provider of another type leaves the
  // properties untouched.
  if (!NVUtil::isStringValue(properties, "dataport.interface_type", interfaceType().c_str()))
    return;
  NVUtil::append(properties, m_properties);
}

}  // namespace RTC
