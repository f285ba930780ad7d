/*
 * Wraps the DDS calls that the benchmark processes share. One QoS object, built in the
 * constructor, is applied to topics, readers and writers alike, so both ends ask for matching
 * guarantees. Creation failures become exceptions, and the matching waits poll the status until
 * enough peers appear.
 */
#include "CycloneParticipant.h"

#include <unistd.h>

#include <stdexcept>

#include "bench/harness/BenchClock.h"

namespace bench {
namespace {

// DDS returns an entity handle or a negative error code in the same integer, so the sign decides.
dds_entity_t check(dds_entity_t entity, const char* what) {
  if (entity < 0)
    throw std::runtime_error(std::string(what) + ": " + dds_strretcode(entity));
  return entity;
}

}  // namespace

CycloneParticipant::CycloneParticipant(uint32_t domain)
    : m_participant(check(dds_create_participant(domain, nullptr, nullptr),
                          "dds_create_participant")),
      m_qos(dds_create_qos()) {
  // A writer that has to wait for a reader's acknowledgements blocks for
  // up to this long; far beyond any stall of a healthy run.
  dds_qset_reliability(m_qos, DDS_RELIABILITY_RELIABLE, DDS_SECS(10));
  // The depth argument has no effect with KEEP_ALL.
  dds_qset_history(m_qos, DDS_HISTORY_KEEP_ALL, 0);
}

CycloneParticipant::~CycloneParticipant() {
  dds_delete_qos(m_qos);
  // Deleting the participant also deletes the topics, readers and writers made from it, so callers
  // never delete those themselves.
  dds_delete(m_participant);
}

dds_entity_t CycloneParticipant::topic(const std::string& name) {
  return check(dds_create_topic(m_participant, &BenchPeers_TimedLong_desc, name.c_str(), m_qos,
                                nullptr),
               "dds_create_topic");
}

dds_entity_t CycloneParticipant::writer(const std::string& name) {
  return check(dds_create_writer(m_participant, topic(name), m_qos, nullptr),
               "dds_create_writer");
}

dds_entity_t CycloneParticipant::reader(const std::string& name) {
  return check(dds_create_reader(m_participant, topic(name), m_qos, nullptr),
               "dds_create_reader");
}

// Polls once a millisecond. The status is checked before the deadline, so a match that is already
// there succeeds even with a time-out of 0.
void CycloneParticipant::awaitReaders(dds_entity_t writer, uint32_t count, int timeoutMs) {
  const int64_t deadline = BenchClock::nowNs() + int64_t(timeoutMs) * 1000000;
  for (;;) {
    dds_publication_matched_status_t status;
    if (dds_get_publication_matched_status(writer, &status) == DDS_RETCODE_OK &&
        status.current_count >= count)
      return;
    if (BenchClock::nowNs() > deadline)
      throw std::runtime_error("no reader matched the writer in time");
    usleep(1000);
  }
}

// Mirror of awaitReaders for the reading side, with the same polling and deadline order.
void CycloneParticipant::awaitWriters(dds_entity_t reader, uint32_t count, int timeoutMs) {
  const int64_t deadline = BenchClock::nowNs() + int64_t(timeoutMs) * 1000000;
  for (;;) {
    dds_subscription_matched_status_t status;
    if (dds_get_subscription_matched_status(reader, &status) == DDS_RETCODE_OK &&
        status.current_count >= count)
      return;
    if (BenchClock::nowNs() > deadline)
      throw std::runtime_error("no writer matched the reader in time");
    usleep(1000);
  }
}

}  // namespace bench
