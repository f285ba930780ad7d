#ifndef TAVRIN_BENCH_CORBA_ORBSESSION_H
#define TAVRIN_BENCH_CORBA_ORBSESSION_H

#include <string>
#include <vector>

#include <omniORB4/CORBA.h>

namespace bench {

// One ORB with an active root POA, listening on loopback only. omniORB
// serves every incoming call on its own connection threads from the moment
// the POA manager is active, so the owner's thread stays free for the
// benchmark's own work. Construct, use and destroy on the main thread.
class OrbSession {
 public:
  // `extraArgs` go to ORB_init after the loopback endpoint, e.g.
  // {"-ORBInitRef", "NameService=corbaloc::127.0.0.1:2809/NameService"}.
  explicit OrbSession(const std::vector<std::string>& extraArgs = {});
  ~OrbSession();
  OrbSession(const OrbSession&) = delete;
  OrbSession& operator=(const OrbSession&) = delete;

  CORBA::ORB_ptr orb() const { return m_orb.in(); }
  PortableServer::POA_ptr poa() const { return m_poa.in(); }

  // `where` is a file holding an IOR, or an object URL ("IOR:...",
  // "corbaloc:...", "corbaname::127.0.0.1:PORT#Tavrin0.rtc"). Waits (up to
  // `timeoutMs`) until it names an object that answers; throws
  // std::runtime_error naming `where` otherwise.
  CORBA::Object_ptr resolveObject(const std::string& where, int timeoutMs = 10000);
  void writeIorFile(CORBA::Object_ptr object, const std::string& path);

 private:
  CORBA::ORB_var m_orb;
  PortableServer::POA_var m_poa;
};

}  // namespace bench

#endif
