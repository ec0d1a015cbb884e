// Onsets of a click track against the ideal grid of its tempo:
//   bench_onset_grid FILE BPM [THRESHOLD] [--onsets]
// An onset is where a click first crosses the threshold, placed between the
// two samples around the crossing by linear interpolation; a click counts
// only after at least half a beat since the last one, and the first only
// when 10 ms of quiet before it were recorded (a click already sounding when
// the recording began was cut, and its onset would be late).
// The grid starts at the first onset, and every later click should sound a
// whole number of beats after it; each onset belongs to its nearest beat, so
// a click lost in a silent gap of the recording costs one beat, not the grid
// of every later click. For each channel of FILE, prints the onsets and the
// beats without one, then each onset's offset from its grid point, signed
// (late is positive): the smallest, the largest, the mean magnitude and the
// last onset's (a drift shows there), in samples to a tenth. With --onsets,
// the first channel's onset frames instead, one a line (for a track whose
// tempo changes, with BPM its fastest tempo).

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string_view>
#include <vector>

#include "wav_channels.h"

namespace {

std::vector<double> onsetsOf(const std::vector<float>& x, double beat, float threshold, double rate) {
  std::vector<double> onsets;
  const auto quietBeforeFirst = static_cast<size_t>(0.01 * rate);
  double last = -beat;
  for (size_t i = 1; i < x.size(); ++i) {
    const float before = std::fabs(x[i - 1]), now = std::fabs(x[i]);
    if (now <= threshold || static_cast<double>(i) - last <= beat / 2) continue;
    if (!onsets.empty() || i >= quietBeforeFirst) {
      const double at = static_cast<double>(i - 1) + (threshold - before) / (now - before);
      onsets.push_back(at);
    }
    last = static_cast<double>(i);
  }
  return onsets;
}

struct GridFit {
  long long beats = 0;  // beats from the first onset to the last, inclusive
  double earliest = 0, latest = 0, meanMagnitude = 0, last = 0;
};

GridFit fitGrid(const std::vector<double>& onsets, double beat) {
  GridFit fit;
  double sum = 0;
  for (const double onset : onsets) {
    const double distance = onset - onsets[0];
    const long long k = std::llround(distance / beat);
    fit.last = distance - static_cast<double>(k) * beat;
    fit.earliest = std::min(fit.earliest, fit.last);
    fit.latest = std::max(fit.latest, fit.last);
    sum += std::fabs(fit.last);
    fit.beats = k + 1;
  }
  fit.meanMagnitude = sum / static_cast<double>(onsets.size());
  return fit;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: %s FILE BPM [THRESHOLD] [--onsets]\n", argv[0]);
    return 2;
  }
  const bool listOnsets = std::string_view(argv[argc - 1]) == "--onsets";
  if (listOnsets) --argc;
  const double bpm = std::atof(argv[2]);
  const float threshold = argc > 3 ? static_cast<float>(std::atof(argv[3])) : 0.05f;
  bench::WavChannels track;
  if (!bench::readChannels(argv[1], track) || track.channels.empty()) {
    std::fprintf(stderr, "cannot read %s\n", argv[1]);
    return 1;
  }
  const double beat = track.rate * 60.0 / bpm;
  if (listOnsets) {
    for (const double onset : onsetsOf(track.channels[0], beat, threshold, track.rate)) std::printf("%.1f\n", onset);
    return 0;
  }
  int status = 0;
  for (size_t c = 0; c < track.channels.size(); ++c) {
    const auto onsets = onsetsOf(track.channels[c], beat, threshold, track.rate);
    std::printf("%s", argv[1]);
    if (track.channels.size() > 1) std::printf(" channel %zu", c + 1);
    if (onsets.size() < 2) {
      std::printf(": fewer than two onsets\n");
      status = 1;
      continue;
    }
    const GridFit fit = fitGrid(onsets, beat);
    std::printf(": %zu onsets at %.1f bpm (%lld beats missing), beat %.4f samples, first onset at %.1f; "
                "offsets from the grid %+.1f to %+.1f samples, mean magnitude %.1f, last %+.1f\n",
                onsets.size(), bpm, fit.beats - static_cast<long long>(onsets.size()), beat, onsets[0], fit.earliest,
                fit.latest, fit.meanMagnitude, fit.last);
  }
  return status;
}
