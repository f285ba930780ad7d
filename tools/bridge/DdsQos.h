#ifndef TAVRIN_TOOLS_BRIDGE_DDSQOS_H
#define TAVRIN_TOOLS_BRIDGE_DDSQOS_H

#include <dds/dds.h>

#include "Mapping.h"

namespace bridge {

// The DDS QoS of a mapping, as ROS 2 sets its readers and writers up:
// reliability, history and durability from the mapping's qos (defaults
// reliable, keep last 10, volatile). Owns the dds_qos_t.
class DdsQos {
 public:
  explicit DdsQos(const Mapping& m) : m_qos(dds_create_qos()) {
    // A reliable writer waits at most this long for room (keep_all).
    dds_qset_reliability(m_qos, m.reliable ? DDS_RELIABILITY_RELIABLE : DDS_RELIABILITY_BEST_EFFORT,
                         DDS_MSECS(100));
    dds_qset_history(m_qos, m.keepAll ? DDS_HISTORY_KEEP_ALL : DDS_HISTORY_KEEP_LAST, m.depth);
    dds_qset_durability(m_qos, m.transientLocal ? DDS_DURABILITY_TRANSIENT_LOCAL
                                                : DDS_DURABILITY_VOLATILE);
    // Cyclone keeps what a transient-local writer hands to late readers
    // by its durability service's history (default: the last sample); ROS
    // 2 makes it the writer's history, so the last `depth` samples.
    if (m.transientLocal)
      dds_qset_durability_service(m_qos, 0, m.keepAll ? DDS_HISTORY_KEEP_ALL : DDS_HISTORY_KEEP_LAST,
                                  m.depth, DDS_LENGTH_UNLIMITED, DDS_LENGTH_UNLIMITED,
                                  DDS_LENGTH_UNLIMITED);
  }
  ~DdsQos() { dds_delete_qos(m_qos); }
  DdsQos(const DdsQos&) = delete;
  DdsQos& operator=(const DdsQos&) = delete;

  const dds_qos_t* get() const { return m_qos; }

 private:
  dds_qos_t* m_qos;
};

}  // namespace bridge

#endif
