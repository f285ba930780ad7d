#ifndef TAVRIN_MIDDLEWARE_TRACEOUTPUT_H
#define TAVRIN_MIDDLEWARE_TRACEOUTPUT_H

#include "middleware/base/InternalHeader.h"

#include <cstddef>

#include "middleware/trace/WriteBatch.h"

namespace RTC {

// Trace lines on standard output, written to the file descriptor itself,
// never held in a stdio buffer: a line is out before the call that caused
// it returns, whether standard output is a terminal, a pipe or a file, so
// a reader sees it at once and a killed process has lost none. Inside a
// WriteBatch the lines are collected and go out in one write when the
// batch closes.
//
// Threads: any, with no lock between them. Each write(2) is whole lines
// that the kernel keeps whole against other writers (see writeNow()).
class TraceOutput {
 public:
  static void write(const char* text, std::size_t size) {
    if (WriteBatch* batch = WriteBatch::current()) {
      batch->deferOutput(text, size);
      return;
    }
    writeNow(text, size);
  }
  // Straight to the descriptor, batch or not.
  static void writeNow(const char* text, std::size_t size);
};

}  // namespace RTC

#endif
