#ifndef TAVRIN_BENCH_HARNESS_WIRESAMPLE_H
#define TAVRIN_BENCH_HARNESS_WIRESAMPLE_H

#include <cstdint>

namespace bench {

// The 12-byte payload every system under test carries: a send time stamp
// (CLOCK_MONOTONIC, whole seconds and nanoseconds within the second) and a
// 32-bit value. The value packs the sending source in its top byte and the
// source's own sequence number below, so the sink can tell warm-up samples,
// losses and duplicates apart without any extra field on the wire.
struct WireSample {
  uint32_t sec;
  uint32_t nsec;
  int32_t data;

  static constexpr int kSeqBits = 24;
  static constexpr uint32_t kSeqMask = (1u << kSeqBits) - 1;

  static int32_t pack(uint32_t source, uint32_t seq) {
    return static_cast<int32_t>((source << kSeqBits) | (seq & kSeqMask));
  }
  uint32_t source() const { return static_cast<uint32_t>(data) >> kSeqBits; }
  uint32_t seq() const { return static_cast<uint32_t>(data) & kSeqMask; }
  int64_t stampNs() const {
    return static_cast<int64_t>(sec) * 1000000000LL + static_cast<int64_t>(nsec);
  }
  void setStampNs(int64_t ns) {
    sec = static_cast<uint32_t>(ns / 1000000000LL);
    nsec = static_cast<uint32_t>(ns % 1000000000LL);
  }
};

static_assert(sizeof(WireSample) == 12, "the payload must stay 12 bytes");

}  // namespace bench

#endif
