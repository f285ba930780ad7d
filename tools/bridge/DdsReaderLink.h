/*
 * Moves DDS samples into an out-port without a thread of its own. The constructor joins the shared
 * participant, makes the topic and then a reader whose listener carries `this`. From then on
 * Cyclone calls onData(), which passes to take(); that drains the reader, converts through
 * SampleTraits and counts each outcome in the base class.
 */
#ifndef TAVRIN_TOOLS_BRIDGE_DDSREADERLINK_H
#define TAVRIN_TOOLS_BRIDGE_DDSREADERLINK_H

#include <dds/dds.h>
#include <tavrin/tavrin.h>

#include <memory>
#include <stdexcept>
#include <string>

#include "DdsDomain.h"
#include "DdsQos.h"
#include "MappingLink.h"
#include "SampleTraits.h"

namespace bridge {

// A from_dds mapping: every sample on the DDS topic (rt/NAME) is written
// into the mapping's out-port, stamped with the time of its receipt, from
// Cyclone's listener as it arrives.
template <class T>
class DdsReaderLink final : public MappingLink {
 public:
  using Traits = SampleTraits<T>;

  DdsReaderLink(const Mapping& mapping, tavrin::Output<T>& out)
      : MappingLink(mapping), m_out(out), m_domain(DdsDomain::acquire(mapping.domain)) {
    DdsQos qos(mapping);
    m_topic = dds_create_topic(m_domain->participant(), Traits::descriptor(),
                               mapping.wireTopic.c_str(), qos.get(), nullptr);
    if (m_topic < 0) throw std::runtime_error("DDS topic: " + std::string(dds_strretcode(m_topic)));
    dds_listener_t* listener = dds_create_listener(this);
    dds_lset_data_available(listener, &DdsReaderLink::onData);
    m_reader = dds_create_reader(m_domain->participant(), m_topic, qos.get(), listener);
    // The reader has its own copy of the listener by now, so this one can go whether or not the
    // reader was made.
    dds_delete_listener(listener);
    if (m_reader < 0) {
      const dds_return_t rc = m_reader;
      // A constructor that throws gets no destructor call, so the topic must be deleted here.
      dds_delete(m_topic);
      throw std::runtime_error("DDS reader: " + std::string(dds_strretcode(rc)));
    }
    setState("reading in domain " + std::to_string(m_domain->id()));
  }
  // Deleting the reader waits for a listener call that runs.
  ~DdsReaderLink() override {
    dds_delete(m_reader);
    dds_delete(m_topic);
  }

 protected:
  long peers() const override {
    dds_subscription_matched_status_t status{};
    if (dds_get_subscription_matched_status(m_reader, &status) != DDS_RETCODE_OK) return 0;
    return static_cast<long>(status.current_count);
  }

 private:
  static void onData(dds_entity_t reader, void* arg) {
    static_cast<DdsReaderLink*>(arg)->take(reader);
  }
  // Uses the handle Cyclone passes in, since a first sample may arrive before the constructor has
  // assigned m_reader.
  void take(dds_entity_t reader) {
    constexpr int kBatch = 16;
    dds_sample_info_t infos[kBatch];
    for (;;) {
      // Null pointers ask dds_take() for a loan, so the array is cleared anew for every batch.
      void* samples[kBatch] = {};
      // Loaned samples: Cyclone owns their memory until the loan returns.
      const dds_return_t n = dds_take(reader, samples, infos, kBatch, kBatch);
      if (n <= 0) {
        if (n < 0) setError(std::string("DDS take: ") + dds_strretcode(n));
        return;
      }
      for (dds_return_t i = 0; i < n; ++i) {
        // Such an entry reports only a change of the instance's state, for example a disposal, and
        // has no payload to convert.
        if (!infos[i].valid_data) continue;
        T sample{};
        Traits::fromDds(*static_cast<const typename Traits::Dds*>(samples[i]), sample);
        sample.tm = tavrin::now();
        if (m_out.write(sample)) {
          countBridged();
        } else {
          countDropped("the out-port could not store the sample");
        }
      }
      dds_return_loan(reader, samples, n);
      // A short batch means the reader is drained: 20 waiting samples come as 16 and 4. With
      // exactly 16, the next take returns 0 and ends the loop.
      if (n < kBatch) return;
    }
  }

  tavrin::Output<T>& m_out;
  std::shared_ptr<DdsDomain> m_domain;
  dds_entity_t m_topic = 0;
  dds_entity_t m_reader = 0;
};

}  // namespace bridge

#endif
