#pragma once
// Choosing the beat period from the onset envelope's autocorrelation: lags
// in envelope frames, scored with their multiples so that the beat, not a
// subdivision, wins; then an octave check and a parabolic refinement.

#include <cstddef>
#include <optional>
#include <vector>

struct LagRange {
  size_t minLag;
  size_t end;  // the longest lag, inclusive
};

// acf[l] for l = minLag…end, normalised by the envelope's energy; 0 below
// minLag. None when the envelope has no energy.
std::optional<std::vector<float>> autocorrelation(const std::vector<float>& q, LagRange range);

// acf[l] + acf[2l]/2 + acf[3l]/3 + acf[4l]/4, each term only up to `end`.
float harmonicScore(const std::vector<float>& acf, size_t lag, size_t end);

// The best-scoring lag (ties keep the shorter), halved when it gives under
// 90 bpm or doubled when over 180 bpm, each only when the other lag lies in
// range and scores at least 0.7 of the best.
size_t chooseLag(const std::vector<float>& acf, LagRange range, double framesPerSecond);

// The lag moved to the vertex of the parabola through its neighbours; the
// lag itself at either end of the range or when the vertex is a lag or more away.
double refineLag(const std::vector<float>& acf, size_t lag, LagRange range);

// How far the chosen lag's correlation stands above the median of the
// range, 0…1.
double lagProminence(const std::vector<float>& acf, double lag, LagRange range);
