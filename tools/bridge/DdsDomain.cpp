/*
 * Keeps one DDS participant per domain id for the whole process. acquire() settles the id, then
 * returns the live object for it or builds one under the lock. The map holds weak references only,
 * so the callers own the object and the last to let go deletes its DDS entities.
 */
#include "DdsDomain.h"

#include <cstdlib>
#include <map>
#include <mutex>
#include <stdexcept>

namespace bridge {
namespace {

std::mutex g_mutex;
std::map<int, std::weak_ptr<DdsDomain>> g_domains;

// The loopback configuration: no multicast, discovery by unicast to the
// participant indices on 127.0.0.1.
const char* const kLoopbackConfig =
    "<General><Interfaces><NetworkInterface address=\"127.0.0.1\" multicast=\"false\"/>"
    "</Interfaces><AllowMulticast>false</AllowMulticast></General>"
    "<Discovery><ParticipantIndex>auto</ParticipantIndex>"
    "<MaxAutoParticipantIndex>40</MaxAutoParticipantIndex>"
    "<Peers><Peer Address=\"127.0.0.1\"/></Peers></Discovery>";

int defaultDomain() {
  const char* env = std::getenv("ROS_DOMAIN_ID");
  if (env == nullptr || *env == '\0') return 0;
  char* end = nullptr;
  const long id = std::strtol(env, &end, 10);
  // "7a" leaves end at 'a' and is refused; a number too big for long is clamped by strtol and
  // fails the range check.
  if (*end != '\0' || id < 0 || id > 232)
    throw std::runtime_error(std::string("ROS_DOMAIN_ID '") + env +
                             "' is no domain id (0 to 232)");
  return static_cast<int>(id);
}

}  // namespace

std::shared_ptr<DdsDomain> DdsDomain::acquire(int domain) {
  const int id = domain >= 0 ? domain : defaultDomain();
  std::lock_guard<std::mutex> lock(g_mutex);
  // A first request and an expired entry both give null here. If the constructor throws, the entry
  // stays null and the next call tries again.
  std::shared_ptr<DdsDomain> found = g_domains[id].lock();
  if (!found) {
    found.reset(new DdsDomain(id));
    g_domains[id] = found;
  }
  return found;
}

DdsDomain::DdsDomain(int id) : m_id(id) {
  const char* uri = std::getenv("CYCLONEDDS_URI");
  // With CYCLONEDDS_URI set, the user's configuration applies instead of the loopback one.
  if (uri == nullptr || *uri == '\0') {
    m_domain = dds_create_domain(static_cast<dds_domainid_t>(id), kLoopbackConfig);
    // Another part of the process made this domain already: use it as it is.
    if (m_domain < 0 && m_domain != DDS_RETCODE_PRECONDITION_NOT_MET)
      throw std::runtime_error(std::string("DDS domain ") + std::to_string(id) + ": " +
                               dds_strretcode(m_domain));
    // 0 marks a domain made elsewhere, which the destructor must leave alone.
    if (m_domain < 0) m_domain = 0;
  }
  m_participant = dds_create_participant(static_cast<dds_domainid_t>(id), nullptr, nullptr);
  if (m_participant < 0) {
    const dds_return_t rc = m_participant;
    // The destructor does not run when a constructor throws.
    if (m_domain > 0) dds_delete(m_domain);
    throw std::runtime_error(std::string("DDS participant in domain ") + std::to_string(id) +
                             ": " + dds_strretcode(rc));
  }
}

DdsDomain::~DdsDomain() {
  dds_delete(m_participant);
  if (m_domain > 0) dds_delete(m_domain);
}

}  // namespace bridge
