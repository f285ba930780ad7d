#ifndef TAVRIN_MIDDLEWARE_OUTPORTPROVIDER_H
#define TAVRIN_MIDDLEWARE_OUTPORTPROVIDER_H

#include "middleware/InternalHeader.h"

#include <string>

#include <SDOPackage.hh>

namespace RTC {

// Description of an interface that an output port offers to peers. Unlike
// the input side, the entries a peer needs are kept ready in m_properties
// and publishInterface() copies them into a connection. Set up once by the
// derived class's constructor, read-only afterwards.
class OutPortProvider {
 public:
  OutPortProvider() = default;
  virtual ~OutPortProvider() = default;

  OutPortProvider(const OutPortProvider&) = delete;
  OutPortProvider& operator=(const OutPortProvider&) = delete;

  // Appends "dataport.data_type", "dataport.interface_type",
  // "dataport.dataflow_type" and "dataport.subscription_type" to a port's
  // property list.
  virtual void publishInterfaceProfile(SDOPackage::NVList& properties);

  // When the connection asks for this provider's interface type (its
  // "dataport.interface_type" entry), appends a copy of m_properties to it;
  // otherwise leaves it unchanged.
  virtual void publishInterface(SDOPackage::NVList& properties);

  // Withdraws the interface from peers: a servant leaves its POA, so later
  // calls fail at the peer with a CORBA exception. Calls already in flight
  // may still complete. Idempotent. A plain provider has nothing to withdraw.
  virtual void deactivate() {}

  // Gives up the creator's ownership; the provider must not be used after.
  // A plain provider is deleted at once. A servant deactivates itself,
  // waits (bounded) for the calls in flight to finish and drops its
  // reference, so the ORB frees it once nothing uses it.
  virtual void release() { delete this; }

  const std::string& dataType() const { return m_dataType; }
  const std::string& interfaceType() const { return m_interfaceType; }
  const std::string& dataFlowType() const { return m_dataFlowType; }
  const std::string& subscriptionType() const { return m_subscriptionType; }

 protected:
  void setDataType(const char* value) { m_dataType = value; }
  void setInterfaceType(const char* value) { m_interfaceType = value; }
  void setDataFlowType(const char* value) { m_dataFlowType = value; }
  void setSubscriptionType(const char* value) { m_subscriptionType = value; }

  SDOPackage::NVList m_properties;

 private:
  std::string m_dataType;
  std::string m_interfaceType;
  std::string m_dataFlowType;
  std::string m_subscriptionType;
};

}  // namespace RTC

#endif
