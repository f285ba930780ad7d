/*
 * Wraps the Linux membarrier system call: support and registration are settled once, in
 * thread-safe function-local statics, while issue() enters the kernel each time.
 */
#include "dataport/shm/ShmFence.h"

#include <linux/membarrier.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace RTC {

namespace {

long membarrier(int command) { return syscall(SYS_membarrier, command, 0, 0); }

}  // namespace

bool ShmFence::available() {
  static const bool able = [] {
    const long commands = membarrier(MEMBARRIER_CMD_QUERY);
    // A failed query returns -1, which has every bit set, hence the sign test first.
    return commands > 0 && (commands & MEMBARRIER_CMD_GLOBAL_EXPEDITED) != 0 &&
           (commands & MEMBARRIER_CMD_REGISTER_GLOBAL_EXPEDITED) != 0;
  }();
  return able;
}

bool ShmFence::receive() {
  static const bool registered =
      available() && membarrier(MEMBARRIER_CMD_REGISTER_GLOBAL_EXPEDITED) == 0;
  return registered;
}

bool ShmFence::issue() { return membarrier(MEMBARRIER_CMD_GLOBAL_EXPEDITED) == 0; }

}  // namespace RTC
