#include "modules/quenlow-audio/calibration/latency_measure.h"

#include <cmath>

namespace {
constexpr float kMinPeak = 0.05f;
constexpr float kOnsetFraction = 0.25f;
constexpr double kMinMs = 1;
constexpr double kMaxMs = 600;
}  // namespace

double measureClickLatencyMs(std::span<const float> captured, platform::HostTime startHost, double sampleRate,
                             platform::HostTime clickHost) {
  if (captured.empty() || clickHost == 0 || !(sampleRate > 0)) return -1;
  size_t loudest = 0;
  float peak = 0;
  for (size_t i = 0; i < captured.size(); ++i) {
    if (std::fabs(captured[i]) > peak) {
      peak = std::fabs(captured[i]);
      loudest = i;
    }
  }
  if (peak < kMinPeak) return -1;
  size_t onset = loudest;
  while (onset >= 1 && std::fabs(captured[onset - 1]) > kOnsetFraction * peak) --onset;
  const platform::HostTime onsetHost =
      startHost + platform::HostClock::ticksForSeconds(static_cast<double>(onset) / sampleRate);
  // The span is taken on the clock's own ticks before it becomes seconds, so
  // that nothing of the two large time stamps is lost to rounding.
  const double span = onsetHost >= clickHost ? platform::HostClock::secondsForTicks(onsetHost - clickHost)
                                             : -platform::HostClock::secondsForTicks(clickHost - onsetHost);
  const double ms = span * 1000;
  return ms >= kMinMs && ms <= kMaxMs ? ms : -1;
}
