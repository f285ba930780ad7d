#ifndef TAVRIN_MIDDLEWARE_INPORTPROVIDER_H
#define TAVRIN_MIDDLEWARE_INPORTPROVIDER_H

#include "middleware/base/InternalHeader.h"

#include <functional>
#include <string>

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

  // Whom the provider tells when a connection ends on its side (its
  // writer is gone): `key` and `value` are the entry of the connection's
  // properties that names it. Set by the port before any connection.
  using Ended = std::function<void(const std::string& key, const std::string& value)>;
  void setConnectionEnded(Ended ended) { m_ended = std::move(ended); }

 protected:
  const Ended& connectionEnded() const { return m_ended; }

 private:
  Ended m_ended;
};

}  // namespace RTC

#endif
