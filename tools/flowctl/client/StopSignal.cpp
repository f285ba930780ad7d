/*
 * Routes SIGINT and SIGTERM into one process-wide flag, which the constructor clears, the handler
 * sets and both static functions read, so that a timed wait can end early.
 */
#include "tools/flowctl/client/StopSignal.h"

#include <algorithm>
#include <thread>

namespace flowctl {

namespace {
volatile std::sig_atomic_t g_stop = 0;

extern "C" void onStopSignal(int) { g_stop = 1; }
}  // namespace

StopSignal::StopSignal() {
  // Cleared before the handlers go in: a signal arriving right after installation then stays
  // recorded instead of being wiped, and an earlier instance's stop request does not carry over.
  g_stop = 0;
  struct sigaction action {};
  action.sa_handler = onStopSignal;
  sigemptyset(&action.sa_mask);
  action.sa_flags = 0;
  sigaction(SIGINT, &action, &m_oldInt);
  sigaction(SIGTERM, &action, &m_oldTerm);
}

StopSignal::~StopSignal() {
  sigaction(SIGINT, &m_oldInt, nullptr);
  sigaction(SIGTERM, &m_oldTerm, nullptr);
}

bool StopSignal::requested() { return g_stop != 0; }

bool StopSignal::sleepUntil(std::chrono::steady_clock::time_point deadline) {
  // Short steps keep a Ctrl-C from waiting out a slow rate.
  constexpr auto kStep = std::chrono::milliseconds(50);
  while (!requested()) {
    const auto now = std::chrono::steady_clock::now();
    if (now >= deadline) return true;
    std::this_thread::sleep_for(std::min<std::chrono::steady_clock::duration>(deadline - now, kStep));
  }
  return false;
}

}  // namespace flowctl
