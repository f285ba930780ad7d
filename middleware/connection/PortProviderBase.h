#ifndef TAVRIN_MIDDLEWARE_PORTPROVIDERBASE_H
#define TAVRIN_MIDDLEWARE_PORTPROVIDERBASE_H

#include "middleware/base/InternalHeader.h"

#include <string>

#include <SDOPackage.hh>

namespace RTC {

// What the interfaces an input or an output port offers to peers have in
// common: the data they carry, how they are reached, and the entries they
// publish into a connection. The attributes are set once by the derived
// class's constructor and only read afterwards, so readers need no lock.
class PortProviderBase {
 public:
  PortProviderBase() = default;
  virtual ~PortProviderBase() = default;

  PortProviderBase(const PortProviderBase&) = delete;
  PortProviderBase& operator=(const PortProviderBase&) = delete;

  // Appends "dataport.data_type", "dataport.interface_type",
  // "dataport.dataflow_type" and "dataport.subscription_type" with the
  // attributes' values to a port's property list.
  virtual void publishInterfaceProfile(SDOPackage::NVList& properties);

  // Adds the entries a peer needs to reach this interface to a connection's
  // properties.
  virtual void publishInterface(SDOPackage::NVList& properties) = 0;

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
