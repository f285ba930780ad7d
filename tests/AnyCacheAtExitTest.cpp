// A thread keeps the type code of the last Any it read and wrote, and lets
// go of it when it exits. The ORB's threads are detached, so one may still
// be exiting after ORB::destroy() returned, while the process runs its
// static destructors and the ORB's type codes, with their lock, are
// deleted. The peer makes that happen every time: its thread's exit is held
// until the type codes are gone. Were the thread to release its type code
// then, the process would use freed memory: the sanitizer runs of this
// test report it (a report fails the peer's exit status), and in a plain
// build the peer's allocator fills freed blocks with garbage, on which the
// release crashes.

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "ProcessFixture.h"

namespace {

TEST(AnyCacheAtExitTest, AThreadExitingAfterTheTypeCodesAreGoneLeavesThemAlone) {
  // Read by the peer's C library as it starts (the sanitizers' allocators
  // ignore it).
  setenv("GLIBC_TUNABLES", "glibc.malloc.perturb=165", 1);
  proc::TempDir dir;
  const proc::RunResult r = proc::run({TAVRIN_LATE_EXIT_PEER}, dir);
  EXPECT_EQ(r.code, 0) << r.out << r.err;
  // The thread ended while the peer was already past its type codes'
  // deletion: the case under test did happen.
  EXPECT_NE(r.out.find("late thread ended"), std::string::npos) << r.out << r.err;
}

}  // namespace
