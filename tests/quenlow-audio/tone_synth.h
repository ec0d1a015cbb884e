#pragma once
// Test tones of known pitch: sums of sine partials, each steady or fading,
// optionally with Gaussian noise and a DC offset; and one tone running
// straight into the next. Computed in double and rounded once, so every
// window cut from a longer tone is phase-continuous with its neighbours.

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <random>
#include <vector>

namespace zvtest {

constexpr double kTwoPi = 6.283185307179586;

struct Partial {
  double hz;
  double amp;
  double fadeSec = 0;  // > 0: the amplitude falls by a factor e every fadeSec

  // t: seconds since the partial began.
  double at(double t, double phaseRadians) const {
    const double level = fadeSec > 0 ? amp * std::exp(-t / fadeSec) : amp;
    return level * std::sin(phaseRadians);
  }
};

struct ToneSpec {
  std::vector<Partial> partials;
  double noiseRms = 0;
  double dc = 0;
  uint32_t seed = 1;
};

inline std::vector<float> synthTone(const ToneSpec& spec, double rate, size_t frames, int64_t firstFrame = 0) {
  std::mt19937 random(spec.seed);
  std::normal_distribution<double> noise(0.0, spec.noiseRms > 0 ? spec.noiseRms : 1.0);
  std::vector<float> out(frames);
  for (size_t i = 0; i < frames; ++i) {
    const double t = static_cast<double>(firstFrame + static_cast<int64_t>(i)) / rate;
    double v = spec.dc;
    for (const Partial& p : spec.partials) v += p.at(t, kTwoPi * p.hz * t);
    if (spec.noiseRms > 0) v += noise(random);
    out[i] = static_cast<float>(v);
  }
  return out;
}

// `from` until changeFrame, then `to` with no gap, as a player slurs: each of
// `to`'s partials carries on from the phase its namesake in `from` reached
// (so the change makes no click) and fades from the change on. Noise and
// offset are not drawn.
inline std::vector<float> slurredTones(const ToneSpec& from, const ToneSpec& to, double rate, size_t changeFrame,
                                       size_t frames) {
  const double change = static_cast<double>(changeFrame) / rate;
  std::vector<float> out(frames);
  for (size_t i = 0; i < frames; ++i) {
    const double t = static_cast<double>(i) / rate;
    double v = 0;
    if (i < changeFrame) {
      for (const Partial& p : from.partials) v += p.at(t, kTwoPi * p.hz * t);
    } else {
      for (size_t k = 0; k < to.partials.size(); ++k) {
        const double reached = k < from.partials.size() ? from.partials[k].hz * change : 0.0;
        v += to.partials[k].at(t - change, kTwoPi * (reached + to.partials[k].hz * (t - change)));
      }
    }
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

// As a plucked string may: the odd harmonics (the fundamental among them)
// fade faster than the even ones, so the tone comes ever closer to repeating
// at half its period.
inline ToneSpec fadingHarmonicTone(double hz, double oddFadeSec, double evenFadeSec) {
  ToneSpec s = harmonicTone(hz);
  for (size_t i = 0; i < s.partials.size(); ++i) s.partials[i].fadeSec = i % 2 == 0 ? oddFadeSec : evenFadeSec;
  return s;
}

inline double centsOff(double hz, double reference) { return 1200.0 * std::log2(hz / reference); }

}  // namespace zvtest
