/*
 * Finds the loudest captured sample and walks back to the start of its run above a quarter of the
 * peak. It then turns the frames between the click and that onset into milliseconds.
 */
#include "modules/quenlow-audio/calibration/latency_measure.h"

#include <cmath>

namespace {
constexpr float kMinPeak = 0.05f;
constexpr float kOnsetFraction = 0.25f;
constexpr double kMinMs = 1;
constexpr double kMaxMs = 600;
}  // namespace

double measureClickLatencyMs(std::span<const float> captured, int64_t startAfterClick, double sampleRate) {
  if (captured.empty() || !(sampleRate > 0)) return -1;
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
  // A whole number of frames until the last step, so the answer is exact to the frame.
  const int64_t frames = startAfterClick + static_cast<int64_t>(onset);
  // With startAfterClick = −2000 and onset = 4400 at 48000 Hz, this is 2400 frames, or 50 ms.
  const double ms = static_cast<double>(frames) * 1000 / sampleRate;
  return ms >= kMinMs && ms <= kMaxMs ? ms : -1;
}
