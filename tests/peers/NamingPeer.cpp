// A client of a naming service on TLS that makes the raw calls a test asks
// for, as one identity of a keystore:
//
//   naming_peer HOST:PORT KEYSTORE IDENTITY STEP...
//
// Each STEP is OPERATION or OPERATION:PATH (PATH "a/b.kind"), or, for
// rebind, rebind:PATH=IOR. Operations on the root context:
//   resolve list bind rebind unbind bind_new_context new_context
//   bind_context rebind_context to_name resolve_str
//   destroy (the context bound at PATH, or the root without PATH)
//   iterator (a listing's binding iterator: next_one, then destroy)
//   unknown (an operation no naming interface has, sent by DII)
// bind and bind_context bind the root's own reference at PATH.
//
// Prints one line per step: "STEP ok" or "STEP EXCEPTION", and exits 0;
// 1 when it could not start, 2 for a bad command line.

#include <algorithm>
#include <cstdio>
#include <stdexcept>
#include <string>
#include <vector>

#include <omniORB4/CORBA.h>
#include <omniORB4/Naming.hh>

#include "middleware/security/Keystore.h"
#include "middleware/security/SecureTransport.h"

namespace {

CosNaming::Name nameOf(const std::string& path) {
  CosNaming::Name name;
  std::size_t start = 0;
  while (start <= path.size()) {
    const std::size_t slash = std::min(path.find('/', start), path.size());
    const std::string part = path.substr(start, slash - start);
    const std::size_t dot = part.rfind('.');
    const CORBA::ULong n = name.length();
    name.length(n + 1);
    name[n].id = CORBA::string_dup(part.substr(0, dot).c_str());
    name[n].kind = CORBA::string_dup(dot == std::string::npos ? "" : part.substr(dot + 1).c_str());
    start = slash + 1;
  }
  return name;
}

void step(CORBA::ORB_ptr orb, CosNaming::NamingContextExt_ptr root, const std::string& op,
          const std::string& arg) {
  if (op == "resolve") {
    CORBA::Object_var obj = root->resolve(nameOf(arg));
  } else if (op == "list") {
    CosNaming::NamingContext_var ctx = CosNaming::NamingContext::_duplicate(root);
    if (!arg.empty()) {
      CORBA::Object_var obj = root->resolve(nameOf(arg));
      ctx = CosNaming::NamingContext::_narrow(obj);
    }
    CosNaming::BindingList_var list;
    CosNaming::BindingIterator_var it;
    ctx->list(1000, list.out(), it.out());
  } else if (op == "iterator") {
    CosNaming::BindingList_var list;
    CosNaming::BindingIterator_var it;
    root->list(0, list.out(), it.out());
    if (CORBA::is_nil(it)) throw CORBA::BAD_PARAM();  // nothing bound to list
    CosNaming::Binding_var one;
    it->next_one(one.out());
    it->destroy();
  } else if (op == "bind") {
    root->bind(nameOf(arg), root);
  } else if (op == "rebind") {
    const std::size_t eq = arg.find('=');
    CORBA::Object_var target = eq == std::string::npos
                                   ? CORBA::Object::_duplicate(root)
                                   : orb->string_to_object(arg.substr(eq + 1).c_str());
    root->rebind(nameOf(arg.substr(0, eq)), target);
  } else if (op == "unbind") {
    root->unbind(nameOf(arg));
  } else if (op == "bind_new_context") {
    CosNaming::NamingContext_var ctx = root->bind_new_context(nameOf(arg));
  } else if (op == "new_context") {
    CosNaming::NamingContext_var ctx = root->new_context();
  } else if (op == "bind_context") {
    root->bind_context(nameOf(arg), root);
  } else if (op == "rebind_context") {
    root->rebind_context(nameOf(arg), root);
  } else if (op == "to_name") {
    CosNaming::Name_var name = root->to_name(arg.c_str());
  } else if (op == "resolve_str") {
    CORBA::Object_var obj = root->resolve_str(arg.c_str());
  } else if (op == "destroy") {
    if (arg.empty()) {
      root->destroy();
    } else {
      CORBA::Object_var obj = root->resolve(nameOf(arg));
      CosNaming::NamingContext_var ctx = CosNaming::NamingContext::_narrow(obj);
      ctx->destroy();
    }
  } else if (op == "unknown") {
    CORBA::Request_var request = root->_request("frobnicate");
    request->set_return_type(CORBA::_tc_void);
    request->invoke();
    if (CORBA::Exception* e = request->env()->exception()) e->_raise();
  } else {
    throw std::invalid_argument(op);
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 5) {
    std::fprintf(stderr, "usage: naming_peer HOST:PORT KEYSTORE IDENTITY STEP...\n");
    return 2;
  }
  CORBA::ORB_var orb;
  CosNaming::NamingContextExt_var root;
  try {
    RTC::SecureTransport::configure(argv[2], argv[3]);
    std::vector<std::string> args{"naming_peer", "-ORBclientCallTimeOutPeriod", "5000"};
    for (const auto& a : RTC::SecureTransport::orbArguments()) args.push_back(a);
    std::vector<char*> orbArgv;
    for (auto& a : args) orbArgv.push_back(a.data());
    int orbArgc = static_cast<int>(orbArgv.size());
    orb = CORBA::ORB_init(orbArgc, orbArgv.data());
    const std::string loc = std::string("corbaloc:ssliop:") + argv[1] + "/NameService";
    CORBA::Object_var obj = orb->string_to_object(loc.c_str());
    root = CosNaming::NamingContextExt::_narrow(obj);
  } catch (const RTC::KeystoreError& e) {
    std::fprintf(stderr, "naming_peer: %s\n", e.what());
    return 1;
  } catch (const CORBA::Exception& e) {
    std::fprintf(stderr, "naming_peer: %s\n", e._name());
    return 1;
  }
  for (int i = 4; i < argc; ++i) {
    const std::string text = argv[i];
    const std::size_t colon = text.find(':');
    const std::string op = text.substr(0, colon);
    const std::string arg = colon == std::string::npos ? "" : text.substr(colon + 1);
    std::string result = "ok";
    try {
      step(orb, root, op, arg);
    } catch (const std::invalid_argument&) {
      std::fprintf(stderr, "naming_peer: unknown step %s\n", op.c_str());
      return 2;
    } catch (const CORBA::Exception& e) {
      result = e._name();
    }
    std::printf("%s %s\n", op.c_str(), result.c_str());
    std::fflush(stdout);
  }
  orb->destroy();
  return 0;
}
