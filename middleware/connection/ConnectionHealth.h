#ifndef TAVRIN_MIDDLEWARE_CONNECTIONHEALTH_H
#define TAVRIN_MIDDLEWARE_CONNECTIONHEALTH_H

#include "middleware/base/InternalHeader.h"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <limits>
#include <mutex>
#include <string>

#include <SDOPackage.hh>

namespace RTC {

// What one push connection has done and whether its peer answers: counters
// of samples by fate, the last error and success, and the back-off that
// keeps a dead or hung peer from costing every write a failed call.
//
// After a failed call the connection backs off: calls are skipped (and the
// samples counted) for a period that starts at 100 ms and doubles up to
// 5 s, with one probe at the end of each period; one success makes it live
// again. A connection that has failed without a single success for the
// peer-loss time-out is lost (0: never).
//
// Threads: any number at once; one mutex, never held across a call. A live
// connection's admit() and succeeded(), which every sent sample goes
// through, take no lock: they read the live flag and update the sent count
// and the last success's time, all atomics; the mutex is only taken once a
// call has failed.
class ConnectionHealth {
 public:
  using Clock = std::chrono::steady_clock;

  enum class Drop { QueueFull, Failed, Loop, Stopped };
  // What a caller with samples to send should do: send them, send them as
  // the probe of a backing-off connection (off the writer's thread: the
  // peer may hang), or skip them (counted).
  enum class Admit { Call, Probe, Skip };

  // What the back-off reads the time from: the steady clock, or a clock of
  // a test's own that it moves by hand.
  using Now = Clock::time_point (*)();

  explicit ConnectionHealth(std::chrono::milliseconds peerLossTimeout, Now now = &steadyNow);

  // Call while live; Probe for the one caller that comes first after a
  // back-off period; Skip otherwise, counting `samples` as skipped.
  Admit admit(std::uint64_t samples = 1) {
    // A caller racing a failure booked on another thread may still be told
    // to call, as it would have been had it come just before that failure.
    if (m_live.load(std::memory_order_relaxed)) return Admit::Call;
    // Backing off: before the retry time, or while the probe is out, a
    // caller is skipped here, without the lock or a call (a writer to a
    // stalled peer passes here on every write). While the probe is out not
    // even the clock is read.
    const Clock::rep skipUntil = m_skipUntil.load(std::memory_order_relaxed);
    if (skipUntil == kProbeOut || m_now().time_since_epoch().count() < skipUntil) {
      m_skipped.fetch_add(samples, std::memory_order_relaxed);
      return Admit::Skip;
    }
    return admitWhileDown(samples);
  }
  // For the last call of a connection that ends: true while live;
  // otherwise counts `samples` as dropped (stopped). An ending connection
  // makes no probe: a dead peer would hold its end for a whole call.
  bool admitLast(std::uint64_t samples);
  void succeeded(std::uint64_t samples);
  // The same for a connection whose successes are booked by one thread at
  // a time (under a lock of the caller's, never beside succeeded()): the
  // count is stored rather than added, which spares a locked instruction
  // on every sample of a transport that runs at memory speed.
  void succeededInTurn(std::uint64_t samples);
  // A failed call of `samples` samples, which may or may not have arrived.
  void failed(const std::string& error, std::uint64_t samples);
  // A call the peer answered with an error: the samples are lost, the
  // peer is there, so no back-off.
  void refused(const std::string& error, std::uint64_t samples);
  void dropped(Drop cause, std::uint64_t samples);

  // Failed without a success for at least the peer-loss time-out.
  bool lost() const;
  bool live() const;

  // Adds "connector.stats.*" entries describing the connection.
  void report(SDOPackage::NVList& properties, std::uint64_t queued) const;

  static constexpr std::chrono::milliseconds kFirstBackOff{100};
  static constexpr std::chrono::milliseconds kLongestBackOff{5000};

 private:
  // The monotonic clock at its coarse resolution (a few milliseconds, far
  // finer than any back-off period): a stalled connection reads it on
  // every write, and the coarse clock costs a fraction of the fine one.
  static Clock::time_point steadyNow();
  // The wall clock at the same coarse resolution, as system_clock counts.
  static std::chrono::system_clock::rep coarseWallNow();

  // What a success changes beside the count.
  void booked();
  // admit() once the connection has failed and its back-off period is
  // over: takes the lock.
  Admit admitWhileDown(std::uint64_t samples);

  // m_skipUntil while a probe is out.
  static constexpr Clock::rep kProbeOut = std::numeric_limits<Clock::rep>::max();

  // What a write to a connection that is backing off reads and counts,
  // together at the start of a cache line of their own.
  alignas(64) std::atomic<bool> m_live{true};  // m_backOff == 0; stored only with the mutex held
  // m_retryAt's ticks, or kProbeOut while a probe is out: before it, a
  // caller is skipped without the lock.
  std::atomic<Clock::rep> m_skipUntil{0};
  // Counted without the lock: a backing-off peer adds one to it on every
  // write, which must not cost the writers a lock each.
  std::atomic<std::uint64_t> m_skipped{0};  // not sent while backing off

  mutable std::mutex m_mutex;
  const std::chrono::milliseconds m_peerLossTimeout;
  const Now m_now;
  alignas(64) std::atomic<std::uint64_t> m_sent{0};
  // system_clock ticks since the epoch; 0: never.
  std::atomic<std::chrono::system_clock::rep> m_lastSuccessAt{0};
  std::uint64_t m_failedCalls = 0;
  std::uint64_t m_uncertain = 0;  // in calls that failed: may be lost
  // Counted without the lock: a stalled peer adds one to them on every
  // write, which must not cost the writers a lock each.
  std::atomic<std::uint64_t> m_droppedFull{0};
  std::atomic<std::uint64_t> m_droppedFailed{0};
  std::atomic<std::uint64_t> m_droppedLoop{0};
  std::atomic<std::uint64_t> m_droppedStopped{0};
  std::string m_lastError;
  std::chrono::system_clock::time_point m_lastErrorAt{};
  // Back-off: zero while live. Written with m_live.
  std::chrono::milliseconds m_backOff{0};
  Clock::time_point m_retryAt{};
  bool m_probing = false;
  Clock::time_point m_failingSince{};
};

}  // namespace RTC

#endif
