#pragma once
// Where a sound starts: the first frame that reaches a tenth of its peak,
// with a floor of 0.02 so that low noise before a loud sound is skipped. A
// sound whose peak stays below the floor would never reach it and be placed
// almost its whole length early; its threshold is a tenth of its own peak.

#include <algorithm>
#include <cmath>
#include <cstdint>

namespace audio {

// 0 for an empty or silent sound.
inline int64_t onsetFrame(const float* x, int64_t frames) {
  constexpr float kSilentPeak = 1e-6f;
  float peak = 0;
  for (int64_t i = 0; i < frames; ++i) peak = std::max(peak, std::abs(x[i]));
  if (peak <= kSilentPeak) return 0;
  const float threshold = peak >= 0.02f ? std::max(0.1f * peak, 0.02f) : 0.1f * peak;
  for (int64_t i = 0; i < frames; ++i) {
    if (std::abs(x[i]) >= threshold) return i;
  }
  return frames - 1;
}

}  // namespace audio
