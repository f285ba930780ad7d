#ifndef TAVRIN_MIDDLEWARE_NAMINGSERVICE_H
#define TAVRIN_MIDDLEWARE_NAMINGSERVICE_H

#include "middleware/base/InternalHeader.h"

#include <stdexcept>
#include <string>
#include <vector>

#include <omniORB4/CORBA.h>
#include <omniORB4/Naming.hh>

namespace RTC {

// A failure to reach or use the naming service, with a one-line message
// fit to show a user ("naming service at 127.0.0.1:2809 does not answer").
class NamingError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Client of a naming service. Paths are '/'-separated components, each
// "id" or "id.kind" ("ctx/Tavrin0.rtc").
//
// Threads: one instance may be used from several threads; each call is
// independent and takes no lock of its own.
class NamingService {
 public:
  enum class BindResult {
    Bound,     // the name was free and is now bound
    Replaced,  // the name was bound to an object that no longer answers
    Taken      // the name is bound to a live object; nothing changed
  };

  // The property of a component's profile that names the path it
  // registered itself under (see Manager). A client that finds another
  // object at a path, or one that claims another path, knows the name was
  // taken over.
  static constexpr const char* kRegisteredAs = "naming.registered_as";

  struct Entry {
    std::string path;  // full path from the root
    bool isContext;
  };

  // `address` is "HOST[:PORT]" (port 2809 when left out). When it is empty
  // the ORB's "NameService" initial reference is used, and failing that
  // localhost:2809. Nothing is contacted until the first call. `secure`:
  // the service is reached over TLS (corbaloc:ssliop:), as the ORB of a
  // process with --security reaches everything.
  NamingService(CORBA::ORB_ptr orb, const std::string& address, bool secure = false);

  // Where the service is looked for, for messages ("127.0.0.1:2809").
  const std::string& where() const { return m_where; }

  // True when the root context answers.
  bool isReachable();

  // Binds `object` at `path`, creating missing contexts. Never throws for a
  // taken name; throws NamingError when the service cannot be used.
  BindResult bindIfFree(const std::string& path, CORBA::Object_ptr object);

  // Removes the binding at `path`; a missing one is not an error.
  void unbind(const std::string& path);

  // The object bound at `path` (caller owns the reference). Throws
  // NamingError ("nothing is bound at 'x.rtc' in the naming service at
  // HOST:PORT") when nothing is bound.
  CORBA::Object_ptr resolve(const std::string& path);

  // Every binding below the context at `path` ("" for the root): each
  // context's own bindings, then those of its sub-contexts; a context is
  // always listed before its contents. The order within a context is the
  // naming service's.
  std::vector<Entry> list(const std::string& path = "");

  // "a/b.c" -> {"a", "b.c"}: the path's '/'-separated components as
  // written, empty ones kept ("a//b" -> {"a", "", "b"}, "" -> {""}).
  static std::vector<std::string> components(const std::string& path);

  // "a/b.c" <-> the name's components. toName throws NamingError for an
  // empty path or an empty component.
  static CosNaming::Name toName(const std::string& path);
  static std::string toString(const CosNaming::Name& name);

  // Splits "HOST[:PORT]" and checks it; throws NamingError naming what is
  // wrong. Returns "corbaloc::HOST:PORT/NameService".
  static std::string corbalocFor(const std::string& address);

 private:
  CosNaming::NamingContext_ptr rootContext();  // caller owns
  CosNaming::NamingContext_ptr contextFor(CosNaming::NamingContext_ptr root,
                                          const CosNaming::Name& name, bool create);

  CORBA::ORB_var m_orb;
  std::string m_corbaloc;  // empty: use the initial reference
  std::string m_where;
};

// Turns a user's address of a component into an object reference: a path in
// the naming service ("Tavrin0.rtc", "ctx/Tavrin0.rtc"), or a "corbaloc:" or
// "IOR:" string, which needs no naming service. Throws NamingError.
CORBA::Object_ptr resolveObject(CORBA::ORB_ptr orb, NamingService& naming,
                                const std::string& address);

}  // namespace RTC

#endif
