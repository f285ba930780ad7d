#ifndef TAVRIN_TESTS_ORBFIXTURE_H
#define TAVRIN_TESTS_ORBFIXTURE_H

// The one ORB of a test binary, and what the transport tests need to look
// into it.

#include <gtest/gtest.h>
#include <omniORB4/CORBA.h>

#include <chrono>
#include <string>

// omniORB keeps an object reference's count private and names its Python
// binding, omniPy, as a friend. Taking that name is the only way to read the
// count, which the tests need to show that every duplicate is released
// exactly once. Test code only; nothing else in the binary is called omniPy.
class omniPy {
 public:
  static int objrefCount(CORBA::Object_ptr obj) { return obj->_PR_getobj()->pd_refCount; }
};

namespace orbtest {

// The call time-out of the test ORB: a call to a peer that hangs fails with
// TRANSIENT after this long.
constexpr std::chrono::milliseconds kCallTimeout{1000};

// Initialised on first use, with its root POA manager active and its one
// endpoint on the loopback address; destroyed when the binary exits.
class Orb {
 public:
  static Orb& instance() {
    static Orb orb;
    return orb;
  }

  CORBA::ORB_ptr orb() const { return m_orb.in(); }
  PortableServer::POA_ptr rootPoa() const { return m_poa.in(); }

  Orb(const Orb&) = delete;
  Orb& operator=(const Orb&) = delete;

 private:
  Orb() {
    static const std::string timeout = std::to_string(kCallTimeout.count());
    const char* options[][2] = {{"endPoint", "giop:tcp:127.0.0.1:"},
                                {"clientCallTimeOutPeriod", timeout.c_str()},
                                {nullptr, nullptr}};
    int argc = 0;
    m_orb = CORBA::ORB_init(argc, nullptr, "omniORB4", options);
    CORBA::Object_var root = m_orb->resolve_initial_references("RootPOA");
    m_poa = PortableServer::POA::_narrow(root.in());
    PortableServer::POAManager_var manager = m_poa->the_POAManager();
    manager->activate();
  }

  ~Orb() {
    m_poa = PortableServer::POA::_nil();
    try {
      m_orb->destroy();
    } catch (const CORBA::Exception&) {
      // A test destroyed it already.
    }
  }

  CORBA::ORB_var m_orb;
  PortableServer::POA_var m_poa;
};

inline CORBA::ORB_ptr orb() { return Orb::instance().orb(); }
inline PortableServer::POA_ptr rootPoa() { return Orb::instance().rootPoa(); }

// Brings the ORB up before the first test of every binary that includes
// this header, since servants activate themselves in their constructors.
class OrbEnvironment : public ::testing::Environment {
 public:
  void SetUp() override { Orb::instance(); }
};
inline ::testing::Environment* const kOrbEnvironment =
    ::testing::AddGlobalTestEnvironment(new OrbEnvironment);

// How many owners the object reference `obj` has (the object, not the
// remote servant).
inline int objrefCount(CORBA::Object_ptr obj) { return omniPy::objrefCount(obj); }

}  // namespace orbtest

#endif
