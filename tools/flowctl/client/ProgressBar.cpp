/*
 * Redraws one terminal line in place, with a bar when the total is known and a bare count when it
 * is zero. The m_drawn flag ties update() to finish(), so a drawn line is erased once and a second
 * finish() writes nothing.
 */
#include "tools/flowctl/client/ProgressBar.h"

#include <string>

#include <unistd.h>

namespace flowctl {

ProgressBar::ProgressBar(std::size_t total, std::FILE* out)
    : m_total(total),
      m_out(out),
      m_enabled(::isatty(::fileno(out)) == 1),
      m_start(Clock::now()),
      m_lastDraw(m_start) {}

ProgressBar::~ProgressBar() { finish(); }

void ProgressBar::update(std::size_t done) {
  if (!m_enabled) return;
  const Clock::time_point now = Clock::now();
  if (now - m_start < std::chrono::milliseconds(500)) return;
  if (m_drawn && now - m_lastDraw < std::chrono::milliseconds(100)) return;
  m_lastDraw = now;
  const double seconds = std::chrono::duration<double>(now - m_start).count();
  const double rate = seconds > 0 ? static_cast<double>(done) / seconds : 0.0;
  char tail[96];
  if (m_total > 0) {
    constexpr int kWidth = 30;
    const int filled = static_cast<int>(kWidth * (static_cast<double>(done) / m_total));
    // With 50 of 200 done, 7.5 truncates to 7 marks and resize() adds 23 dots. A count above the
    // total gives too many marks, which resize() cuts back to 30.
    std::string bar(static_cast<std::size_t>(filled), '#');
    bar.resize(kWidth, '.');
    std::snprintf(tail, sizeof tail, " %zu/%zu  %.1f/s", done, m_total, rate);
    std::fprintf(m_out, "\r[%s]%s\033[K", bar.c_str(), tail);
  } else {
    std::snprintf(tail, sizeof tail, "%zu sent  %.1f/s", done, rate);
    std::fprintf(m_out, "\r%s\033[K", tail);
  }
  std::fflush(m_out);
  m_drawn = true;
}

void ProgressBar::finish() {
  if (!m_drawn) return;
  std::fprintf(m_out, "\r\033[K");
  std::fflush(m_out);
  m_drawn = false;
}

}  // namespace flowctl
