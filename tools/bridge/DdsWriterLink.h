#ifndef TAVRIN_TOOLS_BRIDGE_DDSWRITERLINK_H
#define TAVRIN_TOOLS_BRIDGE_DDSWRITERLINK_H

#include <dds/dds.h>

#include <memory>
#include <stdexcept>
#include <string>

#include "DdsDomain.h"
#include "DdsQos.h"
#include "MappingLink.h"
#include "SampleTraits.h"

namespace bridge {

// A to_dds mapping: every sample written into its in-port is written on
// the DDS topic (rt/NAME) as the ROS 2 message. A write Cyclone refuses
// (a keep_all writer whose readers have not made room within 100 ms, ...)
// is dropped and counted.
template <class T>
class DdsWriterLink final : public MappingLink {
 public:
  using Traits = SampleTraits<T>;

  explicit DdsWriterLink(const Mapping& mapping)
      : MappingLink(mapping), m_domain(DdsDomain::acquire(mapping.domain)) {
    DdsQos qos(mapping);
    m_topic = dds_create_topic(m_domain->participant(), Traits::descriptor(),
                               mapping.wireTopic.c_str(), qos.get(), nullptr);
    if (m_topic < 0) throw std::runtime_error("DDS topic: " + std::string(dds_strretcode(m_topic)));
    m_writer = dds_create_writer(m_domain->participant(), m_topic, qos.get(), nullptr);
    if (m_writer < 0) {
      const dds_return_t rc = m_writer;
      dds_delete(m_topic);
      throw std::runtime_error("DDS writer: " + std::string(dds_strretcode(rc)));
    }
    setState("writing in domain " + std::to_string(m_domain->id()));
  }
  ~DdsWriterLink() override {
    dds_delete(m_writer);
    dds_delete(m_topic);
  }

  void send(const T& sample) {
    typename Traits::Dds message{};
    Traits::toDds(sample, message);
    const dds_return_t rc = dds_write(m_writer, &message);
    if (rc == DDS_RETCODE_OK) {
      countBridged();
    } else {
      countDropped(std::string("DDS write: ") + dds_strretcode(rc));
    }
  }

 protected:
  long peers() const override {
    dds_publication_matched_status_t status{};
    if (dds_get_publication_matched_status(m_writer, &status) != DDS_RETCODE_OK) return 0;
    return static_cast<long>(status.current_count);
  }

 private:
  std::shared_ptr<DdsDomain> m_domain;
  dds_entity_t m_topic = 0;
  dds_entity_t m_writer = 0;
};

}  // namespace bridge

#endif
