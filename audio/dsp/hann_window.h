#pragma once
// The periodic Hann window scaled by 0.8165 (√(2/3)), which makes its mean
// square one: spectra of windowed frames keep the power scale of the signal.

#include <cmath>
#include <cstddef>
#include <vector>

namespace audio {

inline std::vector<float> unitPowerHannWindow(size_t size) {
  constexpr double kTwoPi = 6.283185307179586;
  std::vector<float> w(size);
  for (size_t i = 0; i < size; ++i)
    w[i] = 0.8165f * (1.0f - std::cos(static_cast<float>(kTwoPi * static_cast<double>(i) / static_cast<double>(size))));
  return w;
}

}  // namespace audio
