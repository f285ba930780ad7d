#include "middleware/TraceOutput.h"

#include <unistd.h>

#include <cerrno>
#include <mutex>

namespace RTC {

void TraceOutput::writeNow(const char* text, std::size_t size) {
  // One write(2) of whole lines is atomic against other writers for pipes
  // and regular files in practice; the lock only matters when the kernel
  // takes part of it, so that nobody's text lands inside the rest.
  static std::mutex mutex;
  std::lock_guard<std::mutex> lock(mutex);
  while (size > 0) {
    const ssize_t n = ::write(STDOUT_FILENO, text, size);
    if (n < 0) {
      if (errno == EINTR) continue;
      return;  // closed or broken: nobody reads the trace
    }
    text += n;
    size -= static_cast<std::size_t>(n);
  }
}

}  // namespace RTC
