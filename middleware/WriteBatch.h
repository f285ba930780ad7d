#ifndef TAVRIN_MIDDLEWARE_WRITEBATCH_H
#define TAVRIN_MIDDLEWARE_WRITEBATCH_H

#include "middleware/InternalHeader.h"

#include <cstddef>
#include <memory>
#include <string>
#include <vector>

namespace RTC {

// Work that a batch of writes puts off until the batch ends: a connection
// that held back the batch's samples queues and sends them in one call
// instead of one call per sample.
class BatchFlush {
 public:
  virtual ~BatchFlush() = default;
  virtual void flushBatch() = 0;
};

// Groups the writes that one incoming call makes on this thread. While a
// batch is open, trace output is collected and the connections that
// support it hold their samples back; close() writes the output (one write
// for the whole batch) and then lets each connection queue and send what it
// held, in the order the connections first asked. Batches nest: an inner
// batch closes on its own.
//
// Threads: a batch belongs to the thread that opened it and is only seen
// there (current() is per thread).
class WriteBatch {
 public:
  WriteBatch();
  // Closes the batch if close() was not called; errors are swallowed.
  ~WriteBatch();

  WriteBatch(const WriteBatch&) = delete;
  WriteBatch& operator=(const WriteBatch&) = delete;

  // Writes the collected output, then runs the deferred flushes. Once only.
  void close();

  // The innermost open batch of this thread, or null.
  static WriteBatch* current();

  void deferOutput(const char* text, std::size_t size) { m_output.append(text, size); }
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

 private:
  struct Deferred {
    const void* owner;
    std::shared_ptr<BatchFlush> flush;
  };
  WriteBatch* m_outer;
  bool m_closed = false;
  std::string m_output;
  std::vector<Deferred> m_flushes;
};

}  // namespace RTC

#endif
