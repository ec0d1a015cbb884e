#pragma once
// Measurements on rendered signals: level, peak position and pitch.

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace audio::testing {

inline double rms(const std::vector<float>& x, size_t from, size_t to) {
  to = std::min(to, x.size());
  double sum = 0;
  for (size_t i = from; i < to; ++i) sum += static_cast<double>(x[i]) * x[i];
  return to > from ? std::sqrt(sum / static_cast<double>(to - from)) : 0.0;
}

inline size_t peakIndex(const std::vector<float>& x, size_t from = 0, size_t to = SIZE_MAX) {
  to = std::min(to, x.size());
  size_t best = from;
  for (size_t i = from; i < to; ++i) {
    if (std::fabs(x[i]) > std::fabs(x[best])) best = i;
  }
  return best;
}

// Frequency of a clean tone from its first and last rising zero crossings in
// [from, to), each placed between samples by linear interpolation.
inline double zeroCrossingFrequency(const std::vector<float>& x, size_t from, size_t to, double rate) {
  double first = -1, last = -1;
  int crossings = 0;
  for (size_t i = from + 1; i < std::min(to, x.size()); ++i) {
    if (x[i - 1] < 0 && x[i] >= 0) {
      const double t = static_cast<double>(i - 1) + x[i - 1] / (x[i - 1] - x[i]);
      if (first < 0) first = t;
      last = t;
      ++crossings;
    }
  }
  return crossings > 1 ? (crossings - 1) * rate / (last - first) : 0.0;
}

// Period (in samples) of a harmonic tone near `guess`: the normalised
// autocorrelation peak near `periods` × guess, refined by a parabola and
// divided back, so the sub-sample error shrinks by that factor. Normalising
// keeps a decaying envelope from pulling the peak towards shorter lags.
inline double autocorrelationPeriod(const std::vector<float>& x, size_t from, size_t to, double guess,
                                    int periods = 8) {
  const auto correlation = [&](size_t lag) {
    double sum = 0, head = 0, tail = 0;
    for (size_t i = from; i + lag < to; ++i) {
      sum += static_cast<double>(x[i]) * x[i + lag];
      head += static_cast<double>(x[i]) * x[i];
      tail += static_cast<double>(x[i + lag]) * x[i + lag];
    }
    return sum / std::sqrt(head * tail);
  };
  const auto centre = static_cast<size_t>(std::lround(guess * periods));
  const auto span = static_cast<size_t>(guess * 0.1 * periods);
  size_t best = centre - span;
  double bestValue = correlation(best);
  for (size_t lag = centre - span + 1; lag <= centre + span; ++lag) {
    const double v = correlation(lag);
    if (v > bestValue) {
      bestValue = v;
      best = lag;
    }
  }
  const double before = correlation(best - 1), after = correlation(best + 1);
  const double offset = 0.5 * (before - after) / (before - 2 * bestValue + after);
  return (static_cast<double>(best) + offset) / periods;
}

inline double cents(double ratio) { return 1200.0 * std::log2(ratio); }

}  // namespace audio::testing
