#ifndef TAVRIN_TOOLS_FLOWCTL_SESSION_H
#define TAVRIN_TOOLS_FLOWCTL_SESSION_H

#include <memory>
#include <string>
#include <vector>

#include <omniORB4/CORBA.h>
#include <RTC.hh>

#include "middleware/naming/NamingService.h"
#include "tools/flowctl/client/Address.h"
#include "tools/flowctl/client/PortHandle.h"
#include "tools/flowctl/ToolError.h"

namespace flowctl {

// The tool's ORB, its naming-service client and the lookups of components
// and ports. Every remote failure leaves here as a ToolError with one line
// naming the object that failed and how.
//
// Threads: used from the main thread only; the ORB's own threads serve the
// tool's servants and never touch the session.
class Session {
 public:
  // Settings every command shares.
  struct Options {
    std::string naming = "localhost:2809";  // HOST[:PORT] of the naming service
    long timeoutMs = 2000;                  // limit on connecting and on every call
    // Where the tool's own servants (echo's and hz's in-port) listen; the
    // component must be able to reach it.
    std::string endpoint = "giop:tcp:127.0.0.1:";
    // Mutual TLS: the keystore and the identity the tool acts as (empty
    // identity: none, no certificate is shown). Empty `security`: plain.
    std::string security;
    std::string identity;
  };

  // Throws ToolError (usage) for a malformed naming address, time-out or
  // endpoint.
  explicit Session(const Options& options);
  ~Session();

  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;

  CORBA::ORB_ptr orb() const { return m_orb.in(); }
  RTC::NamingService& naming() { return *m_naming; }
  const Options& options() const { return m_options; }

  // The object that the address's object part names (caller owns it).
  CORBA::Object_ptr resolve(const Address& address);

  // The component at the address, which must have no port part.
  RTC::RTObject_ptr component(const Address& address);

  // The port at "ADDR:PORT", or a port's own reference given without one.
  PortHandle port(const Address& address);

  // The ports of a component, each with its profile, in the component's order.
  std::vector<PortHandle> ports(RTC::RTObject_ptr component, const std::string& componentLabel);

  // The component's state in its first execution context ("INACTIVE",
  // "ACTIVE", ...), or "-" when it owns none.
  std::string stateOf(RTC::RTObject_ptr component, const std::string& componentLabel);

  // The root POA, its manager activated, for the tool's own servants.
  PortableServer::POA_ptr poa();

  std::string toString(CORBA::Object_ptr object) const;

  // A reference from an "IOR:"/"corbaloc:" string; `what` names it in the
  // message when it is malformed (usage error).
  CORBA::Object_ptr toObject(const std::string& text, const std::string& what) const;

  // One line for a system exception raised by a call on `target`.
  std::string describe(const CORBA::SystemException& e, const std::string& target) const;

  // Runs `call` and turns a CORBA system exception into a ToolError naming
  // `target`.
  template <typename Call>
  auto remote(const std::string& target, Call&& call) -> decltype(call()) {
    try {
      return call();
    } catch (const CORBA::SystemException& e) {
      throw ToolError::failed(describe(e, target));
    }
  }

 private:
  Options m_options;
  CORBA::ORB_var m_orb;
  std::unique_ptr<RTC::NamingService> m_naming;
  PortableServer::POA_var m_poa;
};

}  // namespace flowctl

#endif
