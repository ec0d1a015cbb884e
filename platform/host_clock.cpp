/*
 * Reads CLOCK_MONOTONIC as unsigned nanoseconds and converts between seconds and these ticks with
 * rounding and saturation, so out-of-range inputs clamp instead of overflowing.
 */
#include "platform/host_clock.h"

#include <cmath>
#include <ctime>
#include <limits>

namespace platform {

HostTime HostClock::now() noexcept {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<HostTime>(ts.tv_sec) * 1'000'000'000ull + static_cast<HostTime>(ts.tv_nsec);
}

HostTime HostClock::ticksForSeconds(double seconds) noexcept {
  if (!(seconds > 0)) return 0;  // also NaN
  const double ns = std::round(seconds * 1e9);
  // The literal rounds to 2^64 as a double; 1e11 seconds is 1e20 ns, above it, so the result
  // saturates.
  if (ns >= 18446744073709551615.0) return std::numeric_limits<HostTime>::max();
  return static_cast<HostTime>(ns);
}

double HostClock::secondsForTicks(HostTime ticks) noexcept { return static_cast<double>(ticks) / 1e9; }

int64_t HostClock::signedTicksForSeconds(double seconds) noexcept {
  if (std::isnan(seconds)) return 0;
  const double ns = std::round(seconds * 1e9);
  // The limit rounds to 2^63 as a double, so any value reaching it clamps rather than overflowing
  // the cast.
  if (ns >= 9223372036854775807.0) return std::numeric_limits<int64_t>::max();
  if (ns <= -9223372036854775808.0) return std::numeric_limits<int64_t>::min();
  return static_cast<int64_t>(ns);
}

HostTime HostClock::offset(HostTime base, double seconds) noexcept {
  const int64_t span = signedTicksForSeconds(seconds);
  if (span >= 0) {
    const auto u = static_cast<HostTime>(span);
    return base > std::numeric_limits<HostTime>::max() - u ? std::numeric_limits<HostTime>::max() : base + u;
  }
  // Negating INT64_MIN would overflow, so its magnitude 2^63 is written out; a step back larger
  // than base clamps to 0, e.g. base 5 ns minus one second gives 0.
  const HostTime back = span == std::numeric_limits<int64_t>::min() ? (1ull << 63) : static_cast<HostTime>(-span);
  return back > base ? 0 : base - back;
}

}  // namespace platform
