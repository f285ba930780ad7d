#include "middleware/trace/TraceOutput.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstring>

namespace RTC {

namespace {

// Writes all of `text`, resuming after a short write or an interruption.
// False once the descriptor is closed or broken: nobody reads the trace.
bool writeAll(const char* text, std::size_t size) {
  while (size > 0) {
    const ssize_t n = ::write(STDOUT_FILENO, text, size);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    text += n;
    size -= static_cast<std::size_t>(n);
  }
  return true;
}

// A pipe or a socket passes a write of more than PIPE_BUF bytes in pieces,
// between which another writer's text can land; a regular file or a
// terminal takes each write whole.
bool splitsLongWrites() {
  struct stat st {};
  if (::fstat(STDOUT_FILENO, &st) != 0) return false;
  return S_ISFIFO(st.st_mode) || S_ISSOCK(st.st_mode);
}

}  // namespace

// No lock: writers on several threads at once would otherwise queue behind
// one another's system call, and one that finds the lock taken sleeps and
// is woken, which costs more than the write itself. The kernel keeps each
// write whole against the others instead: a write of at most PIPE_BUF
// bytes to a pipe is atomic, and a write to a regular file or a terminal
// is serialised with the other writes of the same file. Text is whole
// lines, so each write is too, and lines never cut into one another. (A
// write cut short by a full disk or a signal, which does not happen to
// these writes in practice, is finished by a second one, and another
// writer's lines may come between the two.)
void TraceOutput::writeNow(const char* text, std::size_t size) {
  if (size <= PIPE_BUF || !splitsLongWrites()) {
    writeAll(text, size);
    return;
  }
  // Pieces of at most PIPE_BUF bytes, each ending with a line; a line
  // longer than that goes out as one write.
  while (size > 0) {
    std::size_t piece = size;
    if (piece > PIPE_BUF) {
      const void* lastEnd = ::memrchr(text, '\n', PIPE_BUF);
      if (lastEnd != nullptr) {
        piece = static_cast<std::size_t>(static_cast<const char*>(lastEnd) - text) + 1;
      } else {
        const void* end = std::memchr(text, '\n', size);
        piece = end != nullptr ? static_cast<std::size_t>(static_cast<const char*>(end) - text) + 1
                               : size;
      }
    }
    if (!writeAll(text, piece)) return;
    text += piece;
    size -= piece;
  }
}

}  // namespace RTC
