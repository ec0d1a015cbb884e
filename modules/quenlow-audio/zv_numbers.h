#pragma once
// Numbers from JavaScript: comparisons with NaN are always false, so every
// clamp here treats a non-finite value explicitly, and every double → integer
// conversion saturates instead of being undefined.

#include <cmath>
#include <cstdint>
#include <limits>

inline double zvClamp(double v, double lo, double hi, double fallback) {
  if (std::isnan(v)) return fallback;
  return v < lo ? lo : (v > hi ? hi : v);
}

inline int64_t zvToInt64Saturating(double v) {
  if (std::isnan(v)) return 0;
  if (v >= 9223372036854775807.0) return std::numeric_limits<int64_t>::max();
  if (v <= -9223372036854775808.0) return std::numeric_limits<int64_t>::min();
  return static_cast<int64_t>(v);
}

inline int64_t zvClampInt(int64_t v, int64_t lo, int64_t hi) { return v < lo ? lo : (v > hi ? hi : v); }
