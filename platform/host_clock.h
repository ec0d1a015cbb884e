#pragma once
// The host clock: CLOCK_MONOTONIC in nanoseconds. Every audio backend converts
// its own cycle time into this clock, so host times from different sources
// can be compared and scheduled against.

#include <cstdint>

namespace platform {

using HostTime = uint64_t;  // nanoseconds of CLOCK_MONOTONIC

struct HostClock {
  static HostTime now() noexcept;
  // Saturating conversions: negative spans become 0, huge ones UINT64_MAX.
  static HostTime ticksForSeconds(double seconds) noexcept;
  static double secondsForTicks(HostTime ticks) noexcept;
  // Signed span helpers for arithmetic around an anchor.
  static int64_t signedTicksForSeconds(double seconds) noexcept;
  static HostTime offset(HostTime base, double seconds) noexcept;  // base + seconds, saturating
};

}  // namespace platform
