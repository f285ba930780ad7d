/*
 * Decides whether a sender may call its peer, and books what became of the samples. A sender asks
 * admit(), which goes on to admitWhileDown() once a back-off period is over, and then reports the
 * result of its call through succeeded(), failed() or refused(). m_backOff, m_retryAt and
 * m_probing hold the state under the mutex; m_live and m_skipUntil mirror it for the callers that
 * take no lock. lost() and report() work out their answers from the same fields when asked.
 */
#include "middleware/connection/ConnectionHealth.h"

#include <time.h>

#include <algorithm>
#include <ctime>
#include <limits>

#include "middleware/base/NVUtil.h"

namespace RTC {

namespace {

std::string timeText(std::chrono::system_clock::time_point at) {
  // Zero ticks stand for "never", so the entry is reported empty rather than as a time in 1970.
  if (at.time_since_epoch().count() == 0) return "";
  const std::time_t seconds = std::chrono::system_clock::to_time_t(at);
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(at.time_since_epoch()) % 1000;
  std::tm utc{};
  gmtime_r(&seconds, &utc);
  char text[40];
  const std::size_t n = std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%S", &utc);
  std::snprintf(text + n, sizeof text - n, ".%03dZ", static_cast<int>(ms.count()));
  return text;
}

void add(SDOPackage::NVList& list, const char* key, const std::string& value) {
  NVUtil::appendString(list, key, value.c_str());
}

}  // namespace

// std::min() in failed() takes kLongestBackOff by reference, and before C++17 a static constexpr
// member used that way needs a definition outside the class.
constexpr std::chrono::milliseconds ConnectionHealth::kFirstBackOff;
constexpr std::chrono::milliseconds ConnectionHealth::kLongestBackOff;
constexpr ConnectionHealth::Clock::rep ConnectionHealth::kProbeOut;

ConnectionHealth::Clock::time_point ConnectionHealth::steadyNow() {
  timespec t{};
  // On Linux steady_clock counts from the same start as the coarse monotonic clock, so a fallback
  // reading still compares with retry times taken earlier.
  if (clock_gettime(CLOCK_MONOTONIC_COARSE, &t) != 0) return Clock::now();
  return Clock::time_point(std::chrono::duration_cast<Clock::duration>(
      std::chrono::seconds(t.tv_sec) + std::chrono::nanoseconds(t.tv_nsec)));
}

std::chrono::system_clock::rep ConnectionHealth::coarseWallNow() {
  timespec t{};
  if (clock_gettime(CLOCK_REALTIME_COARSE, &t) != 0)
    return std::chrono::system_clock::now().time_since_epoch().count();
  return std::chrono::duration_cast<std::chrono::system_clock::duration>(
             std::chrono::seconds(t.tv_sec) + std::chrono::nanoseconds(t.tv_nsec))
      .count();
}

ConnectionHealth::ConnectionHealth(std::chrono::milliseconds peerLossTimeout, Now now)
    : m_peerLossTimeout(peerLossTimeout), m_now(now) {}

ConnectionHealth::Admit ConnectionHealth::admitWhileDown(std::uint64_t samples) {
  const Clock::time_point now = m_now();
  std::lock_guard<std::mutex> lock(m_mutex);
  // A success may have been booked between admit()'s unlocked reads and this lock.
  if (m_backOff.count() == 0) return Admit::Call;
  // Of several callers that arrive after the retry time, the first to get the lock takes the probe
  // and the others fall through to the skip.
  if (!m_probing && now >= m_retryAt) {
    m_probing = true;
    // From here admit() skips without reading the clock. Only booked() and failed() end the probe,
    // so whoever was told Probe has to report to one of them.
    m_skipUntil.store(kProbeOut, std::memory_order_relaxed);
    return Admit::Probe;
  }
  m_skipped.fetch_add(samples, std::memory_order_relaxed);
  return Admit::Skip;
}

bool ConnectionHealth::admitLast(std::uint64_t samples) {
  if (m_live.load(std::memory_order_relaxed)) return true;
  dropped(Drop::Stopped, samples);
  return false;
}

void ConnectionHealth::succeededInTurn(std::uint64_t samples) {
  // Two threads here at once could both read 10 and both store 11, losing a sample; hence the rule
  // of one thread at a time.
  m_sent.store(m_sent.load(std::memory_order_relaxed) + samples, std::memory_order_relaxed);
  booked();
}

void ConnectionHealth::succeeded(std::uint64_t samples) {
  m_sent.fetch_add(samples, std::memory_order_relaxed);
  booked();
}

void ConnectionHealth::booked() {
  // At the coarse clock's resolution (a few milliseconds): this runs for
  // every sample a connection takes, and the fine clock would be a good
  // share of what a sample costs on a fast transport.
  m_lastSuccessAt.store(coarseWallNow(), std::memory_order_relaxed);
  // Live already: nothing to reset. A failure booked meanwhile on another
  // thread counts as the later of the two, as it would have with the lock.
  if (m_live.load(std::memory_order_relaxed)) return;
  std::lock_guard<std::mutex> lock(m_mutex);
  m_backOff = std::chrono::milliseconds(0);
  m_probing = false;
  // Must not stay at kProbeOut: after the next failure a caller could see m_live false with the
  // old value still here. With 0 it goes to the lock and decides there.
  m_skipUntil.store(0, std::memory_order_relaxed);
  m_live.store(true, std::memory_order_relaxed);
}

void ConnectionHealth::failed(const std::string& error, std::uint64_t samples) {
  std::lock_guard<std::mutex> lock(m_mutex);
  ++m_failedCalls;
  m_uncertain += samples;
  m_lastError = error;
  m_lastErrorAt = std::chrono::system_clock::now();
  const Clock::time_point now = m_now();
  // Only the first failure of a run sets m_failingSince, so lost() measures from the start of the
  // run and not from the latest probe.
  if (m_backOff.count() == 0) {
    m_backOff = kFirstBackOff;
    m_failingSince = now;
    m_live.store(false, std::memory_order_relaxed);
  } else {
    // The periods run 100, 200, 400, 800, 1600, 3200 and then 5000 ms, as 6400 is cut to the
    // limit. Calls already under way on several threads lengthen it once for each that fails.
    m_backOff = std::min(m_backOff * 2, kLongestBackOff);
  }
  m_retryAt = now + m_backOff;
  m_skipUntil.store(m_retryAt.time_since_epoch().count(), std::memory_order_relaxed);
  m_probing = false;
}

// Leaves m_backOff and m_failingSince alone, so refusals by themselves never make the connection
// back off or count as lost.
void ConnectionHealth::refused(const std::string& error, std::uint64_t samples) {
  std::lock_guard<std::mutex> lock(m_mutex);
  ++m_failedCalls;
  m_uncertain += samples;
  m_lastError = error;
  m_lastErrorAt = std::chrono::system_clock::now();
}

void ConnectionHealth::dropped(Drop cause, std::uint64_t samples) {
  // A new Drop value needs a case below, since the pointer is used right after the switch.
  std::atomic<std::uint64_t>* counter = nullptr;
  switch (cause) {
    case Drop::QueueFull: counter = &m_droppedFull; break;
    case Drop::Failed: counter = &m_droppedFailed; break;
    case Drop::Loop: counter = &m_droppedLoop; break;
    case Drop::Stopped: counter = &m_droppedStopped; break;
  }
  counter->fetch_add(samples, std::memory_order_relaxed);
}

// Nothing is latched: one success sets m_backOff to zero and the answer is false again.
// m_failingSince means something only while m_backOff is not zero.
bool ConnectionHealth::lost() const {
  std::lock_guard<std::mutex> lock(m_mutex);
  return m_peerLossTimeout.count() > 0 && m_backOff.count() != 0 &&
         m_now() - m_failingSince >= m_peerLossTimeout;
}

bool ConnectionHealth::live() const { return m_live.load(std::memory_order_relaxed); }

void ConnectionHealth::report(SDOPackage::NVList& list, std::uint64_t queued) const {
  std::lock_guard<std::mutex> lock(m_mutex);
  // The test of lost() is repeated because that method locks m_mutex itself, which this thread
  // already holds and cannot lock twice.
  const bool lostNow = m_peerLossTimeout.count() > 0 && m_backOff.count() != 0 &&
                       m_now() - m_failingSince >= m_peerLossTimeout;
  add(list, "connector.stats.state",
      m_backOff.count() == 0 ? "live" : (lostNow ? "failed" : "backing off"));
  add(list, "connector.stats.sent", std::to_string(m_sent.load(std::memory_order_relaxed)));
  add(list, "connector.stats.failed_calls", std::to_string(m_failedCalls));
  add(list, "connector.stats.may_be_lost", std::to_string(m_uncertain));
  add(list, "connector.stats.skipped.backing_off", std::to_string(m_skipped.load(std::memory_order_relaxed)));
  add(list, "connector.stats.dropped.queue_full", std::to_string(m_droppedFull.load(std::memory_order_relaxed)));
  add(list, "connector.stats.dropped.failed", std::to_string(m_droppedFailed.load(std::memory_order_relaxed)));
  add(list, "connector.stats.dropped.loop", std::to_string(m_droppedLoop.load(std::memory_order_relaxed)));
  add(list, "connector.stats.dropped.stopped", std::to_string(m_droppedStopped.load(std::memory_order_relaxed)));
  add(list, "connector.stats.queued", std::to_string(queued));
  add(list, "connector.stats.last_error", m_lastError);
  add(list, "connector.stats.last_error_time", timeText(m_lastErrorAt));
  add(list, "connector.stats.last_success_time",
      timeText(std::chrono::system_clock::time_point(std::chrono::system_clock::duration(
          m_lastSuccessAt.load(std::memory_order_relaxed)))));
}

}  // namespace RTC
