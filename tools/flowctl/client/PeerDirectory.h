#ifndef TAVRIN_TOOLS_FLOWCTL_PEERDIRECTORY_H
#define TAVRIN_TOOLS_FLOWCTL_PEERDIRECTORY_H

#include <string>
#include <utility>
#include <vector>

#include <RTC.hh>

#include "tools/flowctl/client/Session.h"

namespace flowctl {

// Names the ports at the other end of connections the way a user finds
// them: the component's path in the naming service (its instance name when
// it is bound nowhere), the port, the host its reference points at and the
// process serving it. The naming tree is read once, on first need.
class PeerDirectory {
 public:
  struct Peer {
    bool gone = false;       // the port does not answer
    std::string component;   // "Tavrin1.rtc"; "" when gone
    std::string instance;    // "Tavrin1"; "" when gone
    std::string port;        // "in"; "" when gone
    std::string host;        // from the reference's IIOP profile; "" if none
    std::string pid;         // "" when the component does not say
    std::string ior;
    // "Tavrin1.rtc:in on 127.0.0.1 pid 1234"
    std::string text() const;
  };

  explicit PeerDirectory(Session& session) : m_session(session) {}

  Peer describe(RTC::PortService_ptr port);

  // Every component bound in the naming service that answers, with its
  // path, in the tree's order.
  const std::vector<std::pair<std::string, RTC::RTObject_var>>& components();

  // Every object bound in the naming service, with its path, whether it
  // answers or not: only the naming service is asked (no call reaches a
  // component, so a hung one cannot hold the caller).
  std::vector<std::pair<std::string, RTC::RTObject_var>> bindings();

  // What identifies the object a reference points at without asking it:
  // its first IIOP profile's host, port and object key ("" for nil or a
  // reference without one). Two references to one object give one key.
  static std::string keyOf(CORBA::Object_ptr object);

  // The host of the first IIOP profile of `object`'s reference, or "".
  static std::string hostOf(CORBA::Object_ptr object);

  // The ports of `connection` other than `self`, in the profile's order,
  // nil ones included (a port that is gone may be named so). The
  // references are the profile's own: valid while it is.
  static std::vector<RTC::PortService_ptr> otherEnds(const RTC::ConnectorProfile& connection,
                                                     RTC::PortService_ptr self);

  // True when `connection` names `port` among its ports.
  static bool holds(const RTC::ConnectorProfile& connection, RTC::PortService_ptr port);

 private:
  // Adds the bindings under `path` to `out`; with `answering`, only those
  // that answer a liveness check.
  void walk(const std::string& path, int depth, bool answering,
            std::vector<std::pair<std::string, RTC::RTObject_var>>& out);

  Session& m_session;
  bool m_walked = false;
  std::vector<std::pair<std::string, RTC::RTObject_var>> m_components;
};

}  // namespace flowctl

#endif
