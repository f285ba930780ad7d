/*
 * Binds, unbinds, resolves and lists objects in a CORBA naming service under paths such as
 * "ctx/name.kind". The constructor settles how the service is found and what error messages call
 * it; each operation then fetches the root context anew through rootContext(), so no context is
 * kept between calls. toName() and toString() convert between paths and CORBA names, and
 * translatingNamingErrors() words the service's exceptions for the user. Object references
 * returned from here belong to the caller, who must release them or hold them in a _var.
 */
#include "middleware/naming/NamingService.h"

#include <cctype>
#include <cstdlib>

namespace RTC {

namespace {

constexpr int kDefaultPort = 2809;

// An empty string is no number, so the address "host:" is refused for its port.
bool isDigits(const std::string& s) {
  if (s.empty()) return false;
  for (char c : s)
    if (c < '0' || c > '9') return false;
  return true;
}

// Brings an address into the form "host:port", with port 2809 if none is given, and throws
// NamingError if it is malformed. "ns1" gives "ns1:2809"; "[::1]:3000" stays as it is.
std::string hostPortOf(const std::string& address) {
  std::string host = address;
  std::string port = std::to_string(kDefaultPort);
  // "[v6]:port", "host:port", "host".
  if (!address.empty() && address.front() == '[') {
    const auto close = address.find(']');
    if (close == std::string::npos)
      throw NamingError("malformed naming service address '" + address + "': missing ']'");
    // The brackets stay part of the host, to keep the colons of an IPv6 address apart from the one
    // before the port. "[::1]" leaves `rest` empty, so the default port stands.
    host = address.substr(0, close + 1);
    const std::string rest = address.substr(close + 1);
    if (!rest.empty()) {
      if (rest[0] != ':')
        throw NamingError("malformed naming service address '" + address + "'");
      port = rest.substr(1);
    }
  } else {
    const auto colon = address.rfind(':');
    if (colon != std::string::npos) {
      host = address.substr(0, colon);
      port = address.substr(colon + 1);
    }
  }
  if (host.empty() || host == "[]")
    throw NamingError("malformed naming service address '" + address + "': no host");
  for (char c : host)
    if (!(std::isalnum(static_cast<unsigned char>(c)) || c == '.' || c == '-' || c == '_' ||
          c == '[' || c == ']' || c == ':'))
      throw NamingError("malformed naming service address '" + address +
                        "': bad character in host");
  // The length is tested before atoi() so that the number fits an int: "123456" fails by its
  // length, "70000" by its range.
  if (!isDigits(port) || port.size() > 5 || std::atoi(port.c_str()) < 1 ||
      std::atoi(port.c_str()) > 65535)
    throw NamingError("malformed naming service address '" + address + "': port must be 1-65535");
  return host + ":" + port;
}

}  // namespace

// "ns1" gives "corbaloc::ns1:2809/NameService". An empty address throws here, whereas the
// constructor accepts one and looks for a default.
std::string NamingService::corbalocFor(const std::string& address) {
  return "corbaloc::" + hostPortOf(address) + "/NameService";
}

NamingService::NamingService(CORBA::ORB_ptr orb, const std::string& address, bool secure)
    : m_orb(CORBA::ORB::_duplicate(orb)) {
  const std::string scheme = secure ? "corbaloc:ssliop:" : "corbaloc::";
  if (!address.empty()) {
    m_where = hostPortOf(address);
    m_corbaloc = scheme + m_where + "/NameService";
    return;
  }
  // Settled here, once, so that the instance never changes afterwards and
  // several threads may use it.
  try {
    // Only finds out whether the ORB can supply the reference. m_corbaloc then stays empty, which
    // tells rootContext() to ask the ORB.
    CORBA::Object_var probe = m_orb->resolve_initial_references("NameService");
    m_where = "the ORB's NameService reference";
  } catch (const CORBA::Exception&) {
    m_where = "localhost:2809";
    m_corbaloc = scheme + "localhost:2809/NameService";
  }
}

CosNaming::NamingContext_ptr NamingService::rootContext() {
  try {
    CORBA::Object_var obj;
    if (!m_corbaloc.empty()) {
      obj = m_orb->string_to_object(m_corbaloc.c_str());
    } else {
      obj = m_orb->resolve_initial_references("NameService");
    }
    // Narrowing may itself call the service to ask for its type, so a dead service can first show
    // here; that is why it stands inside the try block.
    CosNaming::NamingContext_var ctx = CosNaming::NamingContext::_narrow(obj);
    if (CORBA::is_nil(ctx))
      throw NamingError("naming service at " + m_where + " is not a naming context");
    return ctx._retn();
  } catch (const CORBA::SystemException&) {
    throw NamingError("naming service at " + m_where + " does not answer");
  }
}

bool NamingService::isReachable() {
  try {
    CosNaming::NamingContext_var root = rootContext();
    // Having a reference does not prove that the service is alive; _non_existent() asks it.
    return !root->_non_existent();
  } catch (const NamingError&) {
    return false;
  } catch (const CORBA::SystemException&) {
    return false;
  }
}

std::vector<std::string> NamingService::components(const std::string& path) {
  std::vector<std::string> parts;
  std::string::size_type start = 0;
  while (true) {
    const auto slash = path.find('/', start);
    // For the last part `slash` is npos, and substr() cuts the oversized count to the end of the
    // string. Empty parts are kept: "a//b" gives "a", "" and "b", which toName() then refuses.
    parts.push_back(path.substr(start, slash - start));
    if (slash == std::string::npos) break;
    start = slash + 1;
  }
  return parts;
}

CosNaming::Name NamingService::toName(const std::string& path) {
  if (path.empty()) throw NamingError("empty name");
  const std::vector<std::string> parts = components(path);
  CosNaming::Name name;
  name.length(static_cast<CORBA::ULong>(parts.size()));
  for (CORBA::ULong i = 0; i < name.length(); ++i) {
    const std::string& part = parts[i];
    if (part.empty()) throw NamingError("malformed name '" + path + "': empty component");
    // The last dot parts id from kind: "motor.v1.rtc" gives id "motor.v1" and kind "rtc". Without
    // a dot the kind is empty, and ".rtc" is refused for its empty id.
    const auto dot = part.rfind('.');
    const std::string id = dot == std::string::npos ? part : part.substr(0, dot);
    const std::string kind = dot == std::string::npos ? "" : part.substr(dot + 1);
    if (id.empty()) throw NamingError("malformed name '" + path + "': empty id");
    // The name takes ownership of the duplicated strings and frees them itself.
    name[i].id = CORBA::string_dup(id.c_str());
    name[i].kind = CORBA::string_dup(kind.c_str());
  }
  return name;
}

std::string NamingService::toString(const CosNaming::Name& name) {
  std::string out;
  for (CORBA::ULong i = 0; i < name.length(); ++i) {
    if (i > 0) out += '/';
    out += static_cast<const char*>(name[i].id);
    const char* kind = name[i].kind;
    // An empty kind gets no dot, so id "a" reads "a" and not "a.".
    if (kind != nullptr && kind[0] != '\0') {
      out += '.';
      out += kind;
    }
  }
  return out;
}

// For "a/b/c" this resolves "a", then "b" within it, and returns the context of "b"; a name of one
// part gives a duplicate of `root`. If a later step throws, contexts made by earlier steps stay in
// the service.
CosNaming::NamingContext_ptr NamingService::contextFor(CosNaming::NamingContext_ptr root,
                                                       const CosNaming::Name& name,
                                                       bool create) {
  // Walks (and with `create`, makes) every context but the last component.
  CosNaming::NamingContext_var ctx = CosNaming::NamingContext::_duplicate(root);
  for (CORBA::ULong i = 0; i + 1 < name.length(); ++i) {
    CosNaming::Name step;
    step.length(1);
    step[0] = name[i];
    CORBA::Object_var obj;
    try {
      obj = ctx->resolve(step);
    } catch (const CosNaming::NamingContext::NotFound&) {
      if (!create) throw;
      try {
        obj = ctx->bind_new_context(step);
      } catch (const CosNaming::NamingContext::AlreadyBound&) {
        obj = ctx->resolve(step);  // made by someone else meanwhile
      }
    }
    CosNaming::NamingContext_var next = CosNaming::NamingContext::_narrow(obj);
    if (CORBA::is_nil(next))
      throw NamingError("'" + toString(step) + "' is bound, but not to a naming context");
    ctx = next;
  }
  return ctx._retn();
}

namespace {
// Any system exception counts as no answer, so an object that merely cannot be reached is treated
// like one that is gone.
bool answers(CORBA::Object_ptr obj) {
  try {
    return !CORBA::is_nil(obj) && !obj->_non_existent();
  } catch (const CORBA::SystemException&) {
    return false;
  }
}

// How one operation on `path` words the naming service's refusals.
struct Wording {
  // "cannot <verb> '<path>' ..." for a path that cannot be followed; null
  // when a missing or unfollowable path is no error for the operation.
  const char* verb;
  // A missing name reads "nothing is bound at '<path>' ..." rather than
  // "cannot <verb> ...".
  bool missingIsUnbound;
};

// Runs `body`, turning what the naming service throws into the NamingError
// a user is shown. NamingErrors and the other exceptions pass unchanged.
template <class Body>
auto translatingNamingErrors(const std::string& path, const std::string& where,
                             Wording wording, Body&& body) -> decltype(body()) {
  // Must not be called with a null verb, which cannot be appended to a string; the handlers below
  // test for null first.
  const auto cannot = [&] {
    return NamingError(std::string("cannot ") + wording.verb + " '" + path +
                       "' in the naming service at " + where);
  };
  try {
    return body();
  } catch (const CosNaming::NamingContext::NotFound&) {
    // Yields a default result, or nothing for a void body such as that of unbind(), so unbinding a
    // missing name succeeds quietly.
    if (wording.verb == nullptr) return decltype(body())();
    if (wording.missingIsUnbound)
      throw NamingError("nothing is bound at '" + path + "' in the naming service at " + where);
    throw cannot();
  } catch (const CosNaming::NamingContext::CannotProceed&) {
    if (wording.verb == nullptr) return decltype(body())();
    throw cannot();
  } catch (const CosNaming::NamingContext::InvalidName&) {
    throw NamingError("malformed name '" + path + "'");
  } catch (const CORBA::NO_PERMISSION&) {
    // A naming service on TLS that lets this identity look names up only.
    throw NamingError("the naming service at " + where + " refused to change '" + path +
                      "' (NO_PERMISSION: the identity lacks the connect permission)");
  } catch (const CORBA::SystemException&) {
    throw NamingError("naming service at " + where + " does not answer");
  }
}
}  // namespace

// Creates the missing contexts on the way, then tries bind() before looking at the name: the
// service itself refuses a taken name, so two processes binding at once cannot both succeed. The
// result is Bound if the name was free or already held this object, Taken if another object there
// still answers, and Replaced if the old one did not.
NamingService::BindResult NamingService::bindIfFree(const std::string& path,
                                                    CORBA::Object_ptr object) {
  const CosNaming::Name name = toName(path);
  return translatingNamingErrors(path, m_where, {"bind", false}, [&] {
    CosNaming::NamingContext_var root = rootContext();
    CosNaming::NamingContext_var ctx = contextFor(root, name, true);
    CosNaming::Name last;
    last.length(1);
    last[0] = name[name.length() - 1];
    try {
      ctx->bind(last, object);
      return BindResult::Bound;
    } catch (const CosNaming::NamingContext::AlreadyBound&) {
      CORBA::Object_var current;
      try {
        current = ctx->resolve(last);
      } catch (const CosNaming::NamingContext::NotFound&) {
        // Unbound between our bind and resolve: try once more.
        try {
          ctx->bind(last, object);
          return BindResult::Bound;
        } catch (const CosNaming::NamingContext::AlreadyBound&) {
          return BindResult::Taken;
        }
      }
      // Makes binding the same object twice harmless. It comes before the liveness test, which
      // would report the object's own earlier binding as Taken.
      if (current->_is_equivalent(object)) return BindResult::Bound;
      if (answers(current)) return BindResult::Taken;
      ctx->rebind(last, object);
      return BindResult::Replaced;
    }
  });
}

void NamingService::unbind(const std::string& path) {
  const CosNaming::Name name = toName(path);
  translatingNamingErrors(path, m_where, {nullptr, false}, [&] {
    CosNaming::NamingContext_var root = rootContext();
    root->unbind(name);
  });
}

CORBA::Object_ptr NamingService::resolve(const std::string& path) {
  const CosNaming::Name name = toName(path);
  return translatingNamingErrors(path, m_where, {"resolve", true}, [&] {
    CosNaming::NamingContext_var root = rootContext();
    return root->resolve(name);
  });
}

std::vector<NamingService::Entry> NamingService::list(const std::string& path) {
  std::vector<Entry> out;
  translatingNamingErrors(path, m_where, {"list", true}, [&] {
    CosNaming::NamingContext_var root = rootContext();
    CosNaming::NamingContext_var start;
    // The root needs a case of its own because toName() refuses an empty path.
    if (path.empty()) {
      start = CosNaming::NamingContext::_duplicate(root);
    } else {
      CORBA::Object_var obj = root->resolve(toName(path));
      start = CosNaming::NamingContext::_narrow(obj);
      if (CORBA::is_nil(start))
        throw NamingError("'" + path + "' is not a naming context");
    }
    // Depth-first walk; the depth bound keeps a cyclic graph of contexts
    // from running forever.
    struct Frame {
      CosNaming::NamingContext_var ctx;
      std::string prefix;
      int depth;
    };
    std::vector<Frame> stack;
    stack.push_back({start, path, 0});
    while (!stack.empty()) {
      Frame frame = std::move(stack.back());
      stack.pop_back();
      CosNaming::BindingList_var bindings;
      CosNaming::BindingIterator_var iter;
      frame.ctx->list(1000, bindings.out(), iter.out());
      std::vector<Frame> children;
      auto take = [&](const CosNaming::BindingList& list) {
        for (CORBA::ULong i = 0; i < list.length(); ++i) {
          const std::string leaf = toString(list[i].binding_name);
          // Entries carry their full path: leaf "arm.rtc" below prefix "lab" becomes
          // "lab/arm.rtc".
          const std::string full = frame.prefix.empty() ? leaf : frame.prefix + "/" + leaf;
          const bool isContext = list[i].binding_type == CosNaming::ncontext;
          out.push_back({full, isContext});
          // The start has depth 0. Contexts found in one at depth 16 are still reported, but not
          // entered.
          if (isContext && frame.depth < 16) {
            CORBA::Object_var obj = frame.ctx->resolve(list[i].binding_name);
            CosNaming::NamingContext_var sub = CosNaming::NamingContext::_narrow(obj);
            if (!CORBA::is_nil(sub)) children.push_back({sub, full, frame.depth + 1});
          }
        }
      };
      take(bindings.in());
      // list() returns at most 1000 bindings directly; the iterator is nil unless more remain.
      if (!CORBA::is_nil(iter)) {
        CosNaming::BindingList_var more;
        while (iter->next_n(1000, more.out())) take(more.in());
        // The iterator is an object inside the naming service. Letting go of the _var drops only
        // the local reference, so it has to be destroyed explicitly.
        iter->destroy();
      }
      // Pushed in reverse so that they are popped in the order listed. A context's own entries
      // come first: a root with contexts a and b gives a, b, then all below a, then all below b.
      for (auto it = children.rbegin(); it != children.rend(); ++it) stack.push_back(*it);
    }
  });
  return out;
}

// Accepts either a stringified object reference or a path in the naming service. rfind() with
// position 0 matches only at the start, so a path that contains "IOR:" further on is still looked
// up by name.
CORBA::Object_ptr resolveObject(CORBA::ORB_ptr orb, NamingService& naming,
                                const std::string& address) {
  if (address.rfind("IOR:", 0) == 0 || address.rfind("corbaloc:", 0) == 0 ||
      address.rfind("corbaname:", 0) == 0) {
    try {
      CORBA::Object_var obj = orb->string_to_object(address.c_str());
      if (CORBA::is_nil(obj)) throw NamingError("object reference '" + address + "' is nil");
      return obj._retn();
    } catch (const CORBA::SystemException&) {
      // A stringified IOR can run to hundreds of characters, so the message shows no more than the
      // first 40.
      std::string shown = address.size() > 40 ? address.substr(0, 40) + "..." : address;
      throw NamingError("malformed object reference '" + shown + "'");
    }
  }
  return naming.resolve(address);
}

}  // namespace RTC
