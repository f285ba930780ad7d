#ifndef TAVRIN_BENCH_PEERS_CYCLONE_CYCLONEPARTICIPANT_H
#define TAVRIN_BENCH_PEERS_CYCLONE_CYCLONEPARTICIPANT_H

#include <dds/dds.h>

#include <string>

#include "BenchSample.h"

namespace bench {

// One DDS participant with what every process of the DDS relay needs:
// topics of the benchmark sample, and readers and writers that are
// reliable and keep every sample (a slow reader makes the writer wait, as
// a synchronous put does, instead of losing samples). Which network the
// participant uses comes from CYCLONEDDS_URI, which the driver points at a
// loopback-only configuration. Main thread only, except where noted.
class CycloneParticipant {
 public:
  explicit CycloneParticipant(uint32_t domain);
  ~CycloneParticipant();
  CycloneParticipant(const CycloneParticipant&) = delete;
  CycloneParticipant& operator=(const CycloneParticipant&) = delete;

  dds_entity_t handle() const { return m_participant; }
  dds_entity_t writer(const std::string& topic);
  dds_entity_t reader(const std::string& topic);

  // Wait until `writer` sees `count` matched readers (or `reader` matched
  // writers); throw std::runtime_error after `timeoutMs`.
  static void awaitReaders(dds_entity_t writer, uint32_t count, int timeoutMs = 20000);
  static void awaitWriters(dds_entity_t reader, uint32_t count, int timeoutMs = 20000);

 private:
  dds_entity_t topic(const std::string& name);

  dds_entity_t m_participant;
  dds_qos_t* m_qos;
};

}  // namespace bench

#endif
