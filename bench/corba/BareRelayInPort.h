#ifndef TAVRIN_BENCH_CORBA_BARERELAYINPORT_H
#define TAVRIN_BENCH_CORBA_BARERELAYINPORT_H

#include <mutex>
#include <vector>

#include <BasicDataType.hh>
#include <DataPort.hh>

namespace bench {

// The lower bound the component is measured against: an InPortAny whose
// put() does what a pass-through must do at the least (take the sample out
// of the Any, keep it as the newest, put it in a new Any and hand it on to
// every sink synchronously) with nothing of a runtime in between.
// put() and newest() run on ORB connection threads, any number at once;
// the sink list is fixed before the servant is activated.
class BareRelayInPort : public POA_RTC::InPortAny {
 public:
  explicit BareRelayInPort(std::vector<RTC::InPortAny_var> sinks) : m_sinks(std::move(sinks)) {
    m_newest.tm.sec = 0;
    m_newest.tm.nsec = 0;
    m_newest.data = 0;
  }

  void put(const CORBA::Any& data) override {
    const RTC::TimedLong* in = nullptr;
    if (!(data >>= in)) return;
    const RTC::TimedLong sample = *in;
    {
      std::lock_guard<std::mutex> lock(m_mutex);
      m_newest = sample;
    }
    for (RTC::InPortAny_var& sink : m_sinks) {
      CORBA::Any out;
      out <<= sample;
      try {
        sink->put(out);
      } catch (const CORBA::Exception&) {
        // A sink that went away loses its samples, as a port's would.
      }
    }
  }

  RTC::TimedLong newest() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_newest;
  }

 private:
  std::vector<RTC::InPortAny_var> m_sinks;
  mutable std::mutex m_mutex;
  RTC::TimedLong m_newest;
};

}  // namespace bench

#endif
