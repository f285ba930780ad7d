#ifndef TAVRIN_DATAPORT_PORTINTERFACES_H
#define TAVRIN_DATAPORT_PORTINTERFACES_H

#include "middleware/base/InternalHeader.h"

#include <vector>

#include <SDOPackage.hh>

namespace RTC {

// The providers and consumers a data port owns, and their ends, the same
// for both directions: a provider is a servant, given up with release()
// (which drains the calls in flight), never deleted; a consumer is a plain
// object, deleted.
//
// Threads: the lists are filled by the port's constructor and read
// afterwards; the port's own serialisation of its connection hooks covers
// deactivate, release and publish.
template <class Provider, class Consumer>
class PortInterfaces {
 public:
  PortInterfaces() = default;
  ~PortInterfaces() { releaseAll(); }

  PortInterfaces(const PortInterfaces&) = delete;
  PortInterfaces& operator=(const PortInterfaces&) = delete;

  void addProvider(Provider* provider) { m_providers.push_back(provider); }
  void addConsumer(Consumer* consumer) { m_consumers.push_back(consumer); }
  const std::vector<Provider*>& providers() const { return m_providers; }
  const std::vector<Consumer*>& consumers() const { return m_consumers; }

  // Every provider's entries for a connection.
  void publish(SDOPackage::NVList& properties) {
    for (Provider* p : m_providers) p->publishInterface(properties);
  }
  // Every provider's end of a connection, for the in-port's providers,
  // which may keep something per connection.
  void unpublish(const SDOPackage::NVList& properties) {
    for (Provider* p : m_providers) p->unpublishInterface(properties);
  }
  // Withdraws every provider from its peers.
  void deactivateProviders() {
    for (Provider* p : m_providers) p->deactivate();
  }
  // Gives up every provider, draining the calls in flight.
  void releaseProviders() {
    for (Provider* p : m_providers) p->release();
    m_providers.clear();
  }
  // Deletes the consumers, then gives up the providers. Idempotent.
  void releaseAll() {
    for (Consumer* c : m_consumers) delete c;
    m_consumers.clear();
    releaseProviders();
  }

 private:
  std::vector<Provider*> m_providers;
  std::vector<Consumer*> m_consumers;
};

}  // namespace RTC

#endif
