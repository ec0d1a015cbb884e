#pragma once
// The level of a block of samples, summed in single precision as the tuner's
// figures are defined.

#include <cmath>
#include <cstddef>

inline float rootMeanSquare(const float* x, size_t n) noexcept {
  if (n == 0) return 0.0f;
  float sum = 0.0f;
  for (size_t i = 0; i < n; ++i) sum += x[i] * x[i];
  return std::sqrt(sum / static_cast<float>(n));
}
