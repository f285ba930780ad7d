#ifndef TAVRIN_DATAPORT_SHMFENCE_H
#define TAVRIN_DATAPORT_SHMFENCE_H

#include "middleware/base/InternalHeader.h"

namespace RTC {

// A memory barrier that one process issues for the others (the kernel's
// membarrier, in its global expedited form): every CPU that runs a
// process registered for it executes a full barrier before the call
// returns.
//
// It lets a ring's writer, which publishes records millions of times a
// second, do without a barrier of its own between storing the write
// position and looking whether the reader sleeps: the reader, which goes
// to sleep at most once per wake-up, pays for both sides instead. Where
// the kernel lacks it, each side keeps its own barrier.
//
// Threads: any.
class ShmFence {
 public:
  // Whether this process can issue the barrier (asked of the kernel once).
  static bool available();
  // Registers this process to receive the barriers of others; true when
  // the kernel took it (once a process, later calls return the outcome).
  static bool receive();
  // The barrier on every registered process's CPUs, and on this one.
  // False when the kernel refused it (then nothing is ordered).
  static bool issue();
};

}  // namespace RTC

#endif
