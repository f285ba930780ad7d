#ifndef TAVRIN_TESTS_TRANSPORTTESTSUPPORT_H
#define TAVRIN_TESTS_TRANSPORTTESTSUPPORT_H

// Buffers and bare port servants for the provider and consumer tests.

#include <BasicDataType.hh>
#include <DataPort.hh>
#include <SDOPackage.hh>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <utility>
#include <vector>

#include "OrbFixture.h"
#include "PortTestSupport.h"
#include "dataport/buffer/BufferBase.h"

namespace transporttest {

using RTC::TimedLong;

inline TimedLong timedLong(CORBA::ULong sec, CORBA::ULong nsec, CORBA::Long data) {
  TimedLong v;
  v.tm.sec = sec;
  v.tm.nsec = nsec;
  v.data = data;
  return v;
}

// A one-slot buffer that records every sample written into it. Like an
// output port, read() hands a sample to the first taker only: once the
// newest sample is taken, read() returns false and leaves `value` as it
// was. peek() always copies the newest. Optionally write() and read() wait
// at a gate that the test opens, so that a call can be held in flight.
// All operations may be called from any thread.
template <class T>
class RecordingBuffer : public RTC::BufferBase<T> {
 public:
  RecordingBuffer() : m_newest() {}

  std::int64_t length() const override { return 1; }

  bool write(const T& value) override {
    std::unique_lock<std::mutex> lock(m_mutex);
    passGate(lock);
    m_newest = value;
    m_fresh = true;
    m_written.push_back(value);
    leave();
    return true;
  }

  bool read(T& value) override {
    std::unique_lock<std::mutex> lock(m_mutex);
    passGate(lock);
    ++m_reads;
    const bool fresh = m_fresh;
    if (fresh) value = m_newest;
    m_fresh = false;
    leave();
    return fresh;
  }

  bool isFull() const override { return false; }

  bool isEmpty() const override {
    std::lock_guard<std::mutex> lock(m_mutex);
    return !m_fresh;
  }

  void put(const T& value) override { write(value); }

  T& get() override {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_fresh = false;
    return m_newest;
  }

  T& getRef() override {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_newest;
  }

  std::uint64_t peek(T& value) const override {
    std::lock_guard<std::mutex> lock(m_mutex);
    value = m_newest;
    return m_written.size();
  }

  std::vector<T> written() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_written;
  }

  std::size_t writeCount() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_written.size();
  }

  int reads() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_reads;
  }

  // Writes and reads started and not finished (held at the gate or under
  // way).
  int callsInFlight() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_inFlight;
  }

  void closeGate() {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_gateClosed = true;
  }

  void openGate() {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_gateClosed = false;
    m_changed.notify_all();
  }

 private:
  void passGate(std::unique_lock<std::mutex>& lock) {
    ++m_inFlight;
    m_changed.wait(lock, [this] { return !m_gateClosed; });
  }
  void leave() { --m_inFlight; }

  mutable std::mutex m_mutex;
  std::condition_variable m_changed;
  T m_newest;
  bool m_fresh = false;
  bool m_gateClosed = false;
  int m_inFlight = 0;
  int m_reads = 0;
  std::vector<T> m_written;
};

// A bare RTC::InPortAny that records the TimedLong samples it is given, and
// counts the calls that brought anything else. With `failing` set, put()
// raises CORBA::BAD_PARAM after recording nothing.
class RecordingInPort : public virtual POA_RTC::InPortAny {
 public:
  void put(const CORBA::Any& data) override {
    std::lock_guard<std::mutex> lock(m_mutex);
    if (m_failing) throw CORBA::BAD_PARAM();
    const TimedLong* sample = nullptr;
    if (data >>= sample)
      m_samples.push_back(*sample);
    else
      ++m_others;
  }

  std::vector<TimedLong> samples() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_samples;
  }

  int others() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_others;
  }

  void setFailing(bool failing) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_failing = failing;
  }

 private:
  mutable std::mutex m_mutex;
  std::vector<TimedLong> m_samples;
  int m_others = 0;
  bool m_failing = false;
};

// A bare RTC::OutPortAny whose n-th get() (from 1) returns
// porttest::sample(base + n). Its answer can be switched to a string Any or
// to a CORBA::BAD_PARAM.
class CountingOutPort : public virtual POA_RTC::OutPortAny {
 public:
  enum class Answer { Sample, String, Raise };

  explicit CountingOutPort(CORBA::Long base = 0) : m_base(base) {}

  CORBA::Any* get() override {
    std::lock_guard<std::mutex> lock(m_mutex);
    ++m_calls;
    CORBA::Any_var result = new CORBA::Any;
    switch (m_answer) {
      case Answer::Sample:
        result.inout() <<= porttest::sample(m_base + m_calls);
        break;
      case Answer::String:
        result.inout() <<= "not a sample";
        break;
      case Answer::Raise:
        throw CORBA::BAD_PARAM();
    }
    return result._retn();
  }

  int calls() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_calls;
  }

  void setAnswer(Answer answer) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_answer = answer;
  }

 private:
  mutable std::mutex m_mutex;
  const CORBA::Long m_base;
  int m_calls = 0;
  Answer m_answer = Answer::Sample;
};

// Owns a bare servant activated in the test ORB's root POA; on destruction
// takes it out again and frees it by its reference count once the POA has
// let go.
template <class Servant, class Interface>
class Served {
 public:
  template <class... Args>
  explicit Served(Args&&... args) : m_servant(new Servant(std::forward<Args>(args)...)) {
    orbtest::Orb::instance();
    m_ref = m_servant->_this();
  }

  ~Served() {
    try {
      PortableServer::ObjectId_var id = orbtest::rootPoa()->reference_to_id(m_ref.in());
      orbtest::rootPoa()->deactivate_object(id.in());
    } catch (const CORBA::Exception&) {
    }
    porttest::waitUntil([this] { return m_servant->_refcount_value() <= 1; });
    m_servant->_remove_ref();
  }

  Served(const Served&) = delete;
  Served& operator=(const Served&) = delete;

  Servant& servant() { return *m_servant; }
  typename Interface::_ptr_type ref() const { return m_ref.in(); }

 private:
  Servant* m_servant;
  typename Interface::_var_type m_ref;
};

using ServedInPort = Served<RecordingInPort, RTC::InPortAny>;
using ServedOutPort = Served<CountingOutPort, RTC::OutPortAny>;

// A reference that names no live object and whose interface the ORB can
// only learn by asking it: narrowing it fails with a CORBA exception.
// Nothing listens on port 1 of the loopback address.
inline CORBA::Object_ptr unreachableReference() {
  return orbtest::orb()->string_to_object("corbaloc:iiop:127.0.0.1:1/Unreachable");
}

}  // namespace transporttest

#endif
