#pragma once
// The strongest frequency of a stretch of audio within a band: a
// Hann-windowed DFT evaluated on a grid of half a bin (at most 1 Hz), then
// on a 0.01 Hz grid around the best point, refined by a parabola through the best three points. For
// the evidence tools that read pitches from rendered output.

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <numbers>
#include <vector>

namespace bench {

inline double dftMagnitude(const std::vector<double>& w, double rate, double hz) {
  const double step = 2 * std::numbers::pi * hz / rate;
  double re = 0, im = 0;
  for (size_t k = 0; k < w.size(); ++k) {
    re += w[k] * std::cos(step * static_cast<double>(k));
    im -= w[k] * std::sin(step * static_cast<double>(k));
  }
  return std::hypot(re, im);
}

inline double strongestFrequency(const float* x, size_t frames, double rate, double low, double high) {
  std::vector<double> w(frames);
  for (size_t k = 0; k < frames; ++k) {
    const double hann = 0.5 - 0.5 * std::cos(2 * std::numbers::pi * static_cast<double>(k) / static_cast<double>(frames - 1));
    w[k] = hann * x[k];
  }
  constexpr double kFine = 0.01;
  double best = low, bestMag = -1;
  const auto consider = [&](double hz) {
    const double m = dftMagnitude(w, rate, hz);
    if (m > bestMag) bestMag = m, best = hz;
  };
  const double coarseStep = std::min(1.0, rate / static_cast<double>(frames) / 2);
  for (double hz = low; hz <= high; hz += coarseStep) consider(hz);
  const double coarse = best;
  for (double hz = coarse - coarseStep; hz <= coarse + coarseStep; hz += kFine) consider(hz);
  const double a = dftMagnitude(w, rate, best - kFine), c = dftMagnitude(w, rate, best + kFine);
  const double denominator = a - 2 * bestMag + c;
  return denominator < 0 ? best + 0.5 * kFine * (a - c) / denominator : best;
}

}  // namespace bench
