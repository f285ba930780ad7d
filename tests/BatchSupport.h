#ifndef TAVRIN_TESTS_BATCHSUPPORT_H
#define TAVRIN_TESTS_BATCHSUPPORT_H

// A batch peer for tests: an RTC::InPortAnyBatch in the test's own ORB that
// records every sample and every call, and that a test can hold inside its
// calls to play a slow peer.

#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <BasicDataType.hh>
#include <DataPort.hh>

#include "ConnectSupport.h"
#include "OrbFixture.h"

namespace batchtest {

// Threads: put() and put_batch() on ORB threads (or the caller's, for a
// call within this process); the readers and hold()/release() on any.
class RecordingBatchSink : public POA_RTC::InPortAnyBatch {
 public:
  RecordingBatchSink() {
    PortableServer::ObjectId_var id = orbtest::rootPoa()->activate_object(this);
    CORBA::Object_var obj = orbtest::rootPoa()->id_to_reference(id);
    m_ref = RTC::InPortAnyBatch::_narrow(obj);
  }

  // Deactivates the object; the ORB frees the servant once no call uses it.
  static void retire(RecordingBatchSink* sink) {
    sink->release();
    PortableServer::ObjectId_var id = orbtest::rootPoa()->servant_to_id(sink);
    orbtest::rootPoa()->deactivate_object(id);
    sink->_remove_ref();
  }

  void put(const CORBA::Any& data) override {
    const RTC::TimedLong* sample = nullptr;
    if (!(data >>= sample)) return;
    enter();
    std::lock_guard<std::mutex> lock(m_mutex);
    m_data.push_back(sample->data);
    m_calls.push_back(1);
    m_threads.push_back(std::this_thread::get_id());
  }

  void put_batch(const CORBA::Any& samples) override {
    const RTC::TimedLongSeq* batch = nullptr;
    if (!(samples >>= batch)) return;
    enter();
    std::lock_guard<std::mutex> lock(m_mutex);
    for (CORBA::ULong i = 0; i < batch->length(); ++i) m_data.push_back((*batch)[i].data);
    m_calls.push_back(batch->length());
    m_threads.push_back(std::this_thread::get_id());
  }

  // Calls from now on wait inside until release(); entered() counts them.
  void hold() {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_held = true;
  }
  void release() {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_held = false;
    m_changed.notify_all();
  }
  bool waitEntered(std::size_t n) {
    std::unique_lock<std::mutex> lock(m_mutex);
    return m_changed.wait_for(lock, std::chrono::seconds(10), [&] { return m_entered >= n; });
  }

  RTC::InPortAnyBatch_ptr ref() const { return m_ref.in(); }
  std::vector<long> data() {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_data;
  }
  std::vector<CORBA::ULong> calls() {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_calls;
  }
  std::vector<std::thread::id> threads() {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_threads;
  }

 private:
  void enter() {
    std::unique_lock<std::mutex> lock(m_mutex);
    ++m_entered;
    m_changed.notify_all();
    m_changed.wait(lock, [this] { return !m_held; });
  }

  RTC::InPortAnyBatch_var m_ref;
  std::mutex m_mutex;
  std::condition_variable m_changed;
  bool m_held = false;
  std::size_t m_entered = 0;
  std::vector<long> m_data;
  std::vector<CORBA::ULong> m_calls;
  std::vector<std::thread::id> m_threads;
};

// A push connection of interface type "CORBA_Any_Batch" from `out` to
// `peer`, with more properties; returns the connection id ("" refused).
inline std::string subscribeBatch(RTC::PortService_ptr out, CORBA::Object_ptr peer,
                                  conn::Props extra = {}, RTC::ReturnCode_t* code = nullptr,
                                  std::string* error = nullptr) {
  conn::Props props{{"dataport.interface_type", "CORBA_Any_Batch"},
                    {"dataport.dataflow_type", "Push"}};
  props.insert(props.end(), extra.begin(), extra.end());
  RTC::ConnectorProfile prof = conn::profile({out}, props);
  conn::addObject(prof, "dataport.corba_any_batch.inport_ref", peer);
  const std::string id = conn::connect(out, prof, code);
  if (error != nullptr) *error = NVUtil::toString(prof.properties, "connector.error");
  return id;
}

// A connector statistic of connection `id` on `port`, as a number (-1 when
// the connection or the entry is missing).
inline long long stat(RTC::PortService_ptr port, const std::string& id, const char* key) {
  RTC::ConnectorProfileList_var list = port->get_connector_profiles();
  for (CORBA::ULong i = 0; i < list->length(); ++i) {
    if (id != static_cast<const char*>(list[i].connector_id)) continue;
    const std::string text =
        NVUtil::toString(list[i].properties, (std::string("connector.stats.") + key).c_str());
    return text.empty() ? -1 : std::stoll(text);
  }
  return -1;
}

// The in-port's batch object, from a connection with the port alone.
inline RTC::InPortAnyBatch_ptr openBatchInPort(RTC::PortService_ptr inPort) {
  RTC::ConnectorProfile prof = conn::profile(
      {inPort}, {{"dataport.interface_type", "CORBA_Any_Batch"}, {"dataport.dataflow_type", "Push"}});
  if (conn::connect(inPort, prof).empty()) return RTC::InPortAnyBatch::_nil();
  CORBA::Object_var obj = NVUtil::findObject(prof.properties, "dataport.corba_any_batch.inport_ref");
  return RTC::InPortAnyBatch::_narrow(obj);
}

inline RTC::TimedLongSeq batchOf(long first, long count) {
  RTC::TimedLongSeq seq;
  seq.length(static_cast<CORBA::ULong>(count));
  for (long i = 0; i < count; ++i) {
    seq[static_cast<CORBA::ULong>(i)].tm.sec = static_cast<CORBA::ULong>(first + i);
    seq[static_cast<CORBA::ULong>(i)].tm.nsec = 0;
    seq[static_cast<CORBA::ULong>(i)].data = static_cast<CORBA::Long>(first + i);
  }
  return seq;
}

}  // namespace batchtest

#endif
