#include "tools/flowctl/client/SampleSink.h"

#include "tools/flowctl/values/DynamicCodec.h"

namespace flowctl {

SampleSink::SampleSink(std::size_t capacity)
    : m_capacity(capacity), m_expected(CORBA::TypeCode::_duplicate(RTC::_tc_TimedLong)) {}

void SampleSink::expect(CORBA::TypeCode_ptr type) {
  std::lock_guard<std::mutex> lock(m_mutex);
  m_expected = CORBA::TypeCode::_duplicate(type);
}

void SampleSink::put(const CORBA::Any& data) {
  const Clock::time_point now = Clock::now();
  CORBA::TypeCode_var type = data.type();
  bool isSample;
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    isSample = CORBA::is_nil(m_expected) ? type->kind() != CORBA::tk_null
                                         : type->equivalent(m_expected.in());
  }
  const std::string typeName = isSample ? std::string() : DynamicCodec::typeName(type);
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    if (m_closed) return;
    if (!isSample) {
      if (m_foreign++ == 0) m_foreignType = typeName;
      return;
    }
    if (m_queue.size() >= m_capacity) {
      ++m_overflowed;
      return;
    }
    m_queue.push_back({data, now});
  }
  m_arrived.notify_one();
}

std::vector<SampleSink::Arrival> SampleSink::take(std::chrono::milliseconds limit) {
  std::unique_lock<std::mutex> lock(m_mutex);
  m_arrived.wait_for(lock, limit, [&] { return !m_queue.empty() || m_closed; });
  std::vector<Arrival> out(m_queue.begin(), m_queue.end());
  m_queue.clear();
  return out;
}

void SampleSink::close() {
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_closed = true;
  }
  m_arrived.notify_all();
}

std::size_t SampleSink::overflowed() const {
  std::lock_guard<std::mutex> lock(m_mutex);
  return m_overflowed;
}

std::size_t SampleSink::foreign() const {
  std::lock_guard<std::mutex> lock(m_mutex);
  return m_foreign;
}

std::string SampleSink::foreignType() const {
  std::lock_guard<std::mutex> lock(m_mutex);
  return m_foreignType;
}

}  // namespace flowctl
