#include "middleware/trace/WriteBatch.h"

#include <algorithm>

#include "middleware/trace/TraceOutput.h"
#include "middleware/trace/TraceWriter.h"

namespace RTC {

namespace writebatch_detail {
__thread WriteBatch* t_innermost = nullptr;
}  // namespace writebatch_detail

using writebatch_detail::t_innermost;

WriteBatch::WriteBatch(Expect expect) : m_outer(t_innermost), m_expect(expect) {
  t_innermost = this;
}

WriteBatch::~WriteBatch() {
  try {
    close();
  } catch (...) {
  }
}

void WriteBatch::close() {
  if (m_closed) return;
  m_closed = true;
  // Leave first: the flushes below run as plain writes on this thread, and
  // a nested delivery must not add to a batch that is closing.
  t_innermost = m_outer;
  // The samples go on first and the trace output after them: writing it
  // to a file can take longer than a send, and the subscribers need not
  // wait for it. A large output is written by the trace writer meanwhile,
  // while the flushes send. Either way it is out before the call that
  // opened the batch returns, also when a flush throws.
  std::vector<Deferred> flushes;
  flushes.swap(m_flushes);
  std::uint64_t beside = 0;
  const bool slow = std::any_of(flushes.begin(), flushes.end(),
                                [](const Deferred& deferred) { return !deferred.flush->quick(); });
  if (slow && m_output.size() + m_repeats * m_lastSize >= kOutputBesideFlushes) {
    spellRepeats();
    beside = TraceWriter::start(m_output.data(), m_output.size());
  }
  try {
    for (const auto& deferred : flushes) deferred.flush->flushBatch();
  } catch (...) {
    finishOutput(beside);
    throw;
  }
  finishOutput(beside);
  // Only now: a subscriber kept alive here still counts what it drops.
  m_kept.clear();
}

void WriteBatch::finishOutput(std::uint64_t beside) {
  if (beside != 0) {
    TraceWriter::wait(beside);
    m_output.clear();
    return;
  }
  spellRepeats();
  if (!m_output.empty()) TraceOutput::writeNow(m_output.data(), m_output.size());
  m_output.clear();
}

void WriteBatch::spellRepeats() {
  if (m_repeats == 0) return;
  const std::size_t unit = m_lastSize;
  const std::size_t start = m_output.size() - unit;
  std::size_t left = m_repeats;
  m_repeats = 0;
  // Doubling copies from the text's copies already in place; with the room
  // reserved first, source and target never overlap nor move.
  m_output.reserve(m_output.size() + left * unit);
  std::size_t copies = 1;
  while (left > 0) {
    const std::size_t take = std::min(copies, left);
    m_output.append(m_output.data() + start, take * unit);
    copies += take;
    left -= take;
  }
}

}  // namespace RTC
