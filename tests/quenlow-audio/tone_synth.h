#pragma once
// Test tones of known pitch: sums of sine partials, optionally with Gaussian
// noise and a DC offset. Computed in double and rounded once, so every
// window cut from a longer tone is phase-continuous with its neighbours.

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <random>
#include <vector>

namespace zvtest {

struct Partial {
  double hz;
  double amp;
};

struct ToneSpec {
  std::vector<Partial> partials;
  double noiseRms = 0;
  double dc = 0;
  uint32_t seed = 1;
};

inline std::vector<float> synthTone(const ToneSpec& spec, double rate, size_t frames, int64_t firstFrame = 0) {
  constexpr double kTwoPi = 6.283185307179586;
  std::mt19937 random(spec.seed);
  std::normal_distribution<double> noise(0.0, spec.noiseRms > 0 ? spec.noiseRms : 1.0);
  std::vector<float> out(frames);
  for (size_t i = 0; i < frames; ++i) {
    const double t = static_cast<double>(firstFrame + static_cast<int64_t>(i)) / rate;
    double v = spec.dc;
    for (const Partial& p : spec.partials) v += p.amp * std::sin(kTwoPi * p.hz * t);
    if (spec.noiseRms > 0) v += noise(random);
    out[i] = static_cast<float>(v);
  }
  return out;
}

inline ToneSpec sine(double hz, double amp = 0.5) { return {{{hz, amp}}}; }

// A bright, string-like tone: `count` harmonics falling as 1/h.
inline ToneSpec harmonicTone(double hz, int count = 8, double amp = 0.4) {
  ToneSpec s;
  for (int h = 1; h <= count; ++h) s.partials.push_back({hz * h, amp / h});
  return s;
}

inline double centsOff(double hz, double reference) { return 1200.0 * std::log2(hz / reference); }

}  // namespace zvtest
