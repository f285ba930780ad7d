#ifndef TAVRIN_TOOLS_FLOWCTL_PROGRESSBAR_H
#define TAVRIN_TOOLS_FLOWCTL_PROGRESSBAR_H

#include <chrono>
#include <cstddef>
#include <cstdio>

namespace flowctl {

// One line of progress on standard error for runs that last: drawn only
// when standard error is a terminal, not before the run has gone on for
// half a second, and at most ten times a second. Pipes and logs never see
// it.
//
// Threads: main thread only.
class ProgressBar {
 public:
  // `total` 0: the end is not known (a stream from a file).
  ProgressBar(std::size_t total, std::FILE* out = stderr);
  ~ProgressBar();

  void update(std::size_t done);

  // Erases the line, if one was drawn.
  void finish();

  bool enabled() const { return m_enabled; }

 private:
  using Clock = std::chrono::steady_clock;

  std::size_t m_total;
  std::FILE* m_out;
  bool m_enabled;
  bool m_drawn = false;
  Clock::time_point m_start;
  Clock::time_point m_lastDraw;
};

}  // namespace flowctl

#endif
