/*
 * Receives pushed values on ORB threads, sorts them into samples and foreign values, and hands the
 * samples to the thread that calls take(). Both put() and put_batch() stamp the time on entry,
 * check the type, and then queue or count under m_mutex. Batches are first taken apart by split(),
 * outside the lock. Once close() has run, neither queues nor counts anything.
 */
#include "tools/flowctl/client/SampleSink.h"

#include "tools/flowctl/values/DynamicCodec.h"

namespace flowctl {

SampleSink::SampleSink(std::size_t capacity)
    : m_capacity(capacity), m_expected(CORBA::TypeCode::_duplicate(RTC::_tc_TimedLong)) {}

void SampleSink::expect(CORBA::TypeCode_ptr type) {
  std::lock_guard<std::mutex> lock(m_mutex);
  // The _var releases what it holds, so it needs a reference of its own; the caller keeps the one
  // it passed.
  m_expected = CORBA::TypeCode::_duplicate(type);
}

void SampleSink::useFactory(DynamicAny::DynAnyFactory_ptr factory) {
  std::lock_guard<std::mutex> lock(m_mutex);
  m_factory = DynamicAny::DynAnyFactory::_duplicate(factory);
}

bool SampleSink::split(const CORBA::Any& samples, std::vector<CORBA::Any>& out) {
  CORBA::TypeCode_var expected;
  DynamicAny::DynAnyFactory_var factory;
  {
    // Own references are taken under the lock so that the slow unpacking below does not block
    // take() or other pushes.
    std::lock_guard<std::mutex> lock(m_mutex);
    expected = CORBA::TypeCode::_duplicate(m_expected.in());
    factory = DynamicAny::DynAnyFactory::_duplicate(m_factory.in());
  }
  CORBA::TypeCode_var type = samples.type();
  CORBA::TypeCode_var sequence = DynamicCodec::unaliased(type.in());
  if (sequence->kind() != CORBA::tk_sequence) return false;
  CORBA::TypeCode_var element = sequence->content_type();
  // An empty batch of the wrong element type is refused here too, since the check is on the
  // declared type and not on the items.
  if (!CORBA::is_nil(expected) && !element->equivalent(expected.in())) return false;
  // The relay's own type, millions a second: taken out directly.
  if (element->equivalent(RTC::_tc_TimedLong)) {
    // The extracted pointer still belongs to the Any, so it is read here and not freed.
    const RTC::TimedLongSeq* batch = nullptr;
    if (!(samples >>= batch)) return false;
    out.resize(batch->length());
    for (CORBA::ULong i = 0; i < batch->length(); ++i) out[i] <<= (*batch)[i];
    return true;
  }
  if (CORBA::is_nil(factory)) return false;
  try {
    DynamicAny::DynAny_var value = factory->create_dyn_any(samples);
    DynamicAny::DynSequence_var elements = DynamicAny::DynSequence::_narrow(value.in());
    if (CORBA::is_nil(elements)) {
      // Dropping the reference does not free a DynAny; destroy() does, so both ways out of here
      // call it.
      value->destroy();
      return false;
    }
    DynamicAny::AnySeq_var items = elements->get_elements();
    value->destroy();
    out.resize(items->length());
    for (CORBA::ULong i = 0; i < items->length(); ++i) out[i] = items[i];
    return true;
  } catch (const CORBA::Exception&) {
    return false;
  }
}

void SampleSink::put_batch(const CORBA::Any& samples) {
  const Clock::time_point now = Clock::now();
  std::vector<CORBA::Any> items;
  const bool isBatch = split(samples, items);
  std::string typeName;
  if (!isBatch) {
    CORBA::TypeCode_var type = samples.type();
    typeName = DynamicCodec::typeName(type);
  }
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    if (m_closed) return;
    if (!isBatch) {
      // Only the first foreign value sets the name; later ones just add to the count.
      if (m_foreign++ == 0) m_foreignType = typeName;
      return;
    }
    for (CORBA::Any& item : items) {
      // The limit is checked per item, so a batch can be kept in part: with 65530 queued of 65536,
      // a batch of 10 adds its 6 oldest and counts 4 as overflowed.
      if (m_queue.size() >= m_capacity) {
        ++m_overflowed;
        continue;
      }
      m_queue.push_back({std::move(item), now});
    }
  }
  m_arrived.notify_one();
}

void SampleSink::put(const CORBA::Any& data) {
  const Clock::time_point now = Clock::now();
  CORBA::TypeCode_var type = data.type();
  bool isSample;
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    // With no expected type, a value of any kind but an empty Any counts as a sample.
    isSample = CORBA::is_nil(m_expected) ? type->kind() != CORBA::tk_null
                                         : type->equivalent(m_expected.in());
  }
  const std::string typeName = isSample ? std::string() : DynamicCodec::typeName(type);
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    // The lock was released while the type name was made, so close() may have run since the first
    // check.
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
  // The predicate guards against spurious wakeups. On a timeout, or once closed with nothing
  // queued, the result is an empty vector.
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
