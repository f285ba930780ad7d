#ifndef TAVRIN_MIDDLEWARE_WRITEBATCH_H
#define TAVRIN_MIDDLEWARE_WRITEBATCH_H

#include "middleware/base/InternalHeader.h"

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace RTC {

class WriteBatch;

namespace writebatch_detail {
// The innermost open batch of this thread. Read several times per sample,
// so it is reached without a call: the runtime library that defines it is
// loaded at start-up and keeps it in the static TLS block.
extern __thread WriteBatch* t_innermost __attribute__((tls_model("initial-exec")));
}  // namespace writebatch_detail

// Work that a batch of writes puts off until the batch ends: a connection
// that held back the batch's samples queues and sends them in one call
// instead of one call per sample.
class BatchFlush {
 public:
  virtual ~BatchFlush() = default;
  virtual void flushBatch() = 0;
  // Whether flushBatch() only copies into memory (no call, no wait): then
  // handing the batch's trace output to the trace writer meanwhile costs
  // more than it overlaps, and the output is written on this thread.
  virtual bool quick() const { return false; }
};

// Groups the writes that one incoming call makes on this thread. While a
// batch is open, trace output is collected, the connections that support
// it hold their samples back and output ports keep their subscriber list;
// close() lets each connection queue and send what it held, in the order
// the connections first asked, then writes the output (one write for the
// whole batch; a large one is written by the TraceWriter while the
// connections send, and close() waits for it), and lets go of what was
// kept. Batches nest: an inner batch closes on its own.
//
// Threads: a batch belongs to the thread that opened it and is only seen
// there (current() is per thread).
class WriteBatch {
 public:
  // How many writes the opener expects. A batch of one sample has nothing
  // to group its onward calls with: connections send its sample at once
  // instead of holding it back (a hint only; more writes stay correct).
  enum class Expect { Several, One };

  explicit WriteBatch(Expect expect = Expect::Several);
  // Closes the batch if close() was not called; errors are swallowed.
  ~WriteBatch();

  WriteBatch(const WriteBatch&) = delete;
  WriteBatch& operator=(const WriteBatch&) = delete;

  // Runs the deferred flushes, then writes the collected output. Once only.
  void close();

  // The innermost open batch of this thread, or null.
  static WriteBatch* current() { return writebatch_detail::t_innermost; }

  // Whether connections should hold this batch's samples back (see Expect).
  bool expectsSeveral() const { return m_expect == Expect::Several; }

  void deferOutput(const char* text, std::size_t size) {
    // A batch usually writes the same trace line once per sample: a repeat
    // of the text just collected is only counted here, and spelt out when
    // the output is written.
    if (size != 0 && size == m_lastSize &&
        std::memcmp(m_output.data() + m_output.size() - size, text, size) == 0) {
      ++m_repeats;
      return;
    }
    spellRepeats();
    m_output.append(text, size);
    m_lastSize = size;
  }
  // Runs `flush` when the batch closes; `owner` finds it again with
  // deferred() while the batch is open.
  void deferFlush(const void* owner, std::shared_ptr<BatchFlush> flush) {
    m_flushes.push_back({owner, std::move(flush)});
  }
  // The flush that `owner` deferred in this batch, or null.
  BatchFlush* deferred(const void* owner) const {
    // A batch meets few connections, and usually the same one in a row.
    for (auto it = m_flushes.rbegin(); it != m_flushes.rend(); ++it)
      if (it->owner == owner) return it->flush.get();
    return nullptr;
  }

  // What `owner` keeps for the rest of the batch (an output port's list of
  // subscribers, which every write of the batch would otherwise copy under
  // a lock), tagged with a version of the owner's; null when the newest it
  // kept has another version, or it kept nothing. What is kept stays alive,
  // and at the same address, until the batch has closed: keeping anew adds
  // an entry and never replaces one that a caller may still be using.
  const void* kept(const void* owner, std::uint64_t version) const {
    for (auto it = m_kept.rbegin(); it != m_kept.rend(); ++it)
      if (it->owner == owner) return it->version == version ? it->value.get() : nullptr;
    return nullptr;
  }
  void keep(const void* owner, std::uint64_t version, std::shared_ptr<const void> value) {
    m_kept.push_back({owner, version, std::move(value)});
  }

 private:
  struct Deferred {
    const void* owner;
    std::shared_ptr<BatchFlush> flush;
  };
  struct Kept {
    const void* owner;
    std::uint64_t version;
    std::shared_ptr<const void> value;
  };
  // Appends the counted repeats of the last text to the output.
  void spellRepeats();
  // Writes what was collected, or waits for the trace writer to have
  // written it when `beside` is its ticket.
  void finishOutput(std::uint64_t beside);

  // Output of at least this size goes to the trace writer while the
  // flushes run, unless they are all quick; a smaller one costs less to
  // write than to hand over.
  static constexpr std::size_t kOutputBesideFlushes = 8192;

  WriteBatch* m_outer;
  const Expect m_expect;
  bool m_closed = false;
  std::string m_output;
  std::size_t m_lastSize = 0;  // size of the last text, at the end of m_output
  std::size_t m_repeats = 0;   // times it came again since
  std::vector<Deferred> m_flushes;
  std::vector<Kept> m_kept;
};

}  // namespace RTC

#endif
