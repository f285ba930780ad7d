#ifndef TAVRIN_TOOLS_FLOWCTL_OBJECTLIVENESS_H
#define TAVRIN_TOOLS_FLOWCTL_OBJECTLIVENESS_H

#include <string>

#include <omniORB4/CORBA.h>

namespace flowctl {

// Whether the object a reference names is certainly gone, for the tools
// that clear up after a crash (list --prune, apply's stale connections).
// Gone is said only when nothing could answer for the object any more:
//   - its server says it has no such object (OBJECT_NOT_EXIST), or
//   - every address of the reference is on this machine's loopback and
//     the connection to it is refused: no process listens there, so the
//     one that served the object has ended.
// Anything else (no answer in time, a lost connection, a refused
// connection to another host, a TLS failure) is Unknown: the object may
// be alive behind a slow or unreachable path, and is left alone.
class ObjectLiveness {
 public:
  enum class State { Alive, Gone, Unknown };
  struct Verdict {
    State state = State::Unknown;
    std::string why;  // for Gone and Unknown: what the call ended with
  };

  static Verdict probe(CORBA::Object_ptr object);

  // True when the reference has IIOP addresses and all of them, the
  // alternate ones included, are loopback ones (127.0.0.0/8, ::1,
  // localhost).
  static bool onLoopbackOnly(CORBA::Object_ptr object);
};

}  // namespace flowctl

#endif
