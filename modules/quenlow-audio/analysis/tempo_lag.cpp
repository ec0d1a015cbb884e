/*
 * Turns an onset envelope into a beat period, measured in envelope frames. autocorrelation gives
 * each lag's correlation, normalised by the envelope's energy. chooseLag scores each lag together
 * with its multiples and may halve or double the winner to move the tempo toward 90–180 bpm.
 * refineLag then moves the lag to a fractional value, and lagProminence rates it against the
 * median of the range. All of them index one acf by lag up to range.end inclusive.
 */
#include "modules/quenlow-audio/analysis/tempo_lag.h"

#include <algorithm>
#include <cmath>

std::optional<std::vector<float>> autocorrelation(const std::vector<float>& q, LagRange range) {
  float energy = 0;
  for (const float v : q) energy += v * v;
  if (energy <= 1e-9f) return std::nullopt;
  // Holds end + 1 entries so that every lag up to end indexes it; lags at or beyond q.size() stay
  // 0.
  std::vector<float> acf(range.end + 1, 0.0f);
  for (size_t l = range.minLag; l <= range.end && l < q.size(); ++l) {
    float dot = 0;
    for (size_t i = 0; i + l < q.size(); ++i) dot += q[i] * q[i + l];
    acf[l] = dot / energy;
  }
  return acf;
}

float harmonicScore(const std::vector<float>& acf, size_t lag, size_t end) {
  float score = acf[lag];
  if (2 * lag <= end) score += 0.5f * acf[2 * lag];
  if (3 * lag <= end) score += acf[3 * lag] / 3.0f;
  if (4 * lag <= end) score += 0.25f * acf[4 * lag];
  return score;
}

size_t chooseLag(const std::vector<float>& acf, LagRange range, double framesPerSecond) {
  size_t best = range.minLag;
  float bestScore = harmonicScore(acf, best, range.end);
  // Uses a strict comparison, so on a tie the earlier, shorter lag stays the best.
  for (size_t l = range.minLag + 1; l <= range.end; ++l) {
    const float s = harmonicScore(acf, l, range.end);
    if (s > bestScore) {
      best = l;
      bestScore = s;
    }
  }
  // At 100 frames per second, best = 80 gives 75 bpm, which is under 90, so lag 40 (150 bpm) is
  // tried.
  const double bpm = 60.0 * framesPerSecond / static_cast<double>(best);
  const float enough = 0.7f * bestScore;
  if (bpm < 90) {
    const size_t half = best / 2;
    if (half >= range.minLag && harmonicScore(acf, half, range.end) >= enough) return half;
  } else if (bpm > 180) {
    const size_t twice = 2 * best;
    if (twice <= range.end && harmonicScore(acf, twice, range.end) >= enough) return twice;
  }
  return best;
}

double refineLag(const std::vector<float>& acf, size_t lag, LagRange range) {
  if (!(range.minLag < lag && lag < range.end)) return static_cast<double>(lag);
  const float a = acf[lag - 1], b = acf[lag], c = acf[lag + 1];
  const float den = a - 2.0f * b + c;
  if (!(std::abs(den) > 1e-9f)) return static_cast<double>(lag);
  // Vertex of the parabola through (−1, a), (0, b), (1, c). With a = 0.2, b = 0.5, c = 0.4: den =
  // −0.4 and d = 0.5 · (−0.2) / (−0.4) = 0.25, so the result is lag + 0.25.
  const double d = 0.5 * static_cast<double>(a - c) / static_cast<double>(den);
  return std::abs(d) < 1 ? static_cast<double>(lag) + d : static_cast<double>(lag);
}

double lagProminence(const std::vector<float>& acf, double lag, LagRange range) {
  std::vector<float> inRange(acf.begin() + static_cast<std::ptrdiff_t>(range.minLag),
                             acf.begin() + static_cast<std::ptrdiff_t>(range.end) + 1);
  // With an even count this takes the upper of the two middle values.
  const auto middle = inRange.begin() + static_cast<std::ptrdiff_t>(inRange.size() / 2);
  std::nth_element(inRange.begin(), middle, inRange.end());
  const double median = *middle;
  const auto j = static_cast<size_t>(std::clamp(std::round(lag), static_cast<double>(range.minLag),
                                                static_cast<double>(range.end)));
  // Divides by 1 − median, so a correlation of 1 maps to 1 and anything at or below the median
  // maps to 0.
  return std::clamp((static_cast<double>(acf[j]) - median) / std::max(1.0 - median, 1e-6), 0.0, 1.0);
}
