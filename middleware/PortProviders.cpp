/*
 * Fills property lists with what the input and output sides of a port offer, both through one
 * helper so that their profiles carry the same four keys.
 */
#include "middleware/InPortProvider.h"
#include "middleware/NVUtil.h"
#include "middleware/OutPortProvider.h"

namespace RTC {

namespace {
// All four values are strings, so the compiler won't catch two passed in the wrong order.
void publishAttributes(SDOPackage::NVList& properties, const std::string& dataType,
                       const std::string& interfaceType, const std::string& dataFlowType,
                       const std::string& subscriptionType) {
  NVUtil::appendString(properties, "dataport.data_type", dataType.c_str());
  NVUtil::appendString(properties, "dataport.interface_type", interfaceType.c_str());
  NVUtil::appendString(properties, "dataport.dataflow_type", dataFlowType.c_str());
  NVUtil::appendString(properties, "dataport.subscription_type", subscriptionType.c_str());
}
}  // namespace

void InPortProvider::publishInterfaceProfile(SDOPackage::NVList& properties) {
  publishAttributes(properties, m_dataType, m_interfaceType, m_dataFlowType,
                    m_subscriptionType);
}

// Adds nothing to the connection by default.
void InPortProvider::publishInterface(SDOPackage::NVList&) {}

void OutPortProvider::publishInterfaceProfile(SDOPackage::NVList& properties) {
  publishAttributes(properties, m_dataType, m_interfaceType, m_dataFlowType,
                    m_subscriptionType);
}

void OutPortProvider::publishInterface(SDOPackage::NVList& properties) {
  // A provider whose interface type is "a" leaves a connection asking for "b" untouched, so
  // several providers can be offered the same list and only matching ones add their entries.
  if (!NVUtil::isStringValue(properties, "dataport.interface_type", m_interfaceType.c_str()))
    return;
  NVUtil::append(properties, m_properties);
}

}  // namespace RTC
