#ifndef TAVRIN_TOOLS_FLOWCTL_STOPSIGNAL_H
#define TAVRIN_TOOLS_FLOWCTL_STOPSIGNAL_H

#include <chrono>
#include <csignal>

namespace flowctl {

// Turns Ctrl-C (SIGINT) and SIGTERM into a request that long-running
// commands poll, so that they end by disconnecting cleanly instead of dying
// with a connection left behind. While an instance lives the handlers are
// installed; the previous ones come back when it goes.
//
// Threads: construct and destroy on the main thread; requested() may be
// called from any thread (the handler may run on any of them).
class StopSignal {
 public:
  StopSignal();
  ~StopSignal();

  StopSignal(const StopSignal&) = delete;
  StopSignal& operator=(const StopSignal&) = delete;

  static bool requested();

  // Sleeps until `deadline`, waking early for a stop request; false when
  // stopped.
  static bool sleepUntil(std::chrono::steady_clock::time_point deadline);

 private:
  struct sigaction m_oldInt;
  struct sigaction m_oldTerm;
};

}  // namespace flowctl

#endif
