#include "middleware/WriteBatch.h"

#include "middleware/TraceOutput.h"

namespace RTC {

namespace {
thread_local WriteBatch* t_current = nullptr;
}  // namespace

WriteBatch::WriteBatch() : m_outer(t_current) { t_current = this; }

WriteBatch::~WriteBatch() {
  try {
    close();
  } catch (...) {
  }
}

WriteBatch* WriteBatch::current() { return t_current; }

void WriteBatch::close() {
  if (m_closed) return;
  m_closed = true;
  // Leave first: the flushes below run as plain writes on this thread, and
  // a nested delivery must not add to a batch that is closing.
  t_current = m_outer;
  if (!m_output.empty()) TraceOutput::writeNow(m_output.data(), m_output.size());
  std::vector<Deferred> flushes;
  flushes.swap(m_flushes);
  for (const auto& deferred : flushes) deferred.flush->flushBatch();
}

}  // namespace RTC
