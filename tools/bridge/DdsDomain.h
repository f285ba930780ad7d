#ifndef TAVRIN_TOOLS_BRIDGE_DDSDOMAIN_H
#define TAVRIN_TOOLS_BRIDGE_DDSDOMAIN_H

#include <dds/dds.h>

#include <memory>
#include <string>

namespace bridge {

// One DDS participant per domain and process, shared by the mappings of
// that domain (ROS 2 makes one per context likewise). The domain is the
// mapping's qos `domain`, else ROS_DOMAIN_ID, else 0. Without
// CYCLONEDDS_URI the domain is made on the loopback interface only,
// unicast to 127.0.0.1 (as the component's ORB listens on 127.0.0.1 by
// default); CYCLONEDDS_URI configures it instead, e.g. for a network.
class DdsDomain {
 public:
  // The participant of `domain` (-1: ROS_DOMAIN_ID or 0). Throws
  // std::runtime_error when Cyclone refuses.
  static std::shared_ptr<DdsDomain> acquire(int domain);
  ~DdsDomain();

  DdsDomain(const DdsDomain&) = delete;
  DdsDomain& operator=(const DdsDomain&) = delete;

  dds_entity_t participant() const { return m_participant; }
  int id() const { return m_id; }

 private:
  explicit DdsDomain(int id);

  int m_id;
  dds_entity_t m_domain = 0;
  dds_entity_t m_participant = 0;
};

}  // namespace bridge

#endif
