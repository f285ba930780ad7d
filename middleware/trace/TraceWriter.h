#ifndef TAVRIN_MIDDLEWARE_TRACEWRITER_H
#define TAVRIN_MIDDLEWARE_TRACEWRITER_H

#include "middleware/base/InternalHeader.h"

#include <cstddef>
#include <cstdint>

namespace RTC {

// Writes a large trace text on a thread of its own while the thread that
// made it goes on with other work, which then waits until the text is out:
// a batch's onward calls and the write of its trace lines, which can take
// as long as a send when standard output is a file, overlap instead of
// following one another.
//
// There is one such thread in the process, started on first use and ended
// at exit. It takes one text at a time: a caller that finds it busy (or
// ended, or in a child process) is told so and writes the text itself, so
// nobody ever queues behind another caller's text.
//
// Threads: start() and wait() from any thread; the text handed to start()
// must stay unchanged until the matching wait() has returned.
class TraceWriter {
 public:
  // Starts writing the text with TraceOutput::writeNow(). A non-zero
  // ticket for wait(), or 0 when the writer is not free: nothing was
  // started and the caller writes the text itself.
  static std::uint64_t start(const char* text, std::size_t size);
  // Returns once the text of `ticket` has been written.
  static void wait(std::uint64_t ticket);
};

}  // namespace RTC

#endif
