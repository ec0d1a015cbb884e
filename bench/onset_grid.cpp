// Onsets of a click track against the ideal grid of its tempo:
//   bench_onset_grid FILE BPM [THRESHOLD] [--onsets]
// The grid starts at the first onset; every later click should sound a whole
// number of beat lengths after it. Prints the beats with no onset, the worst
// and mean error in samples, and the last onset's (a drift shows there); with
// --onsets, the onset frames themselves, one a line (for a track whose tempo
// changes, with BPM its fastest tempo).

#include <sndfile.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string_view>
#include <vector>

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: %s FILE BPM [THRESHOLD] [--onsets]\n", argv[0]);
    return 2;
  }
  const bool listOnsets = std::string_view(argv[argc - 1]) == "--onsets";
  if (listOnsets) --argc;
  const double bpm = std::atof(argv[2]);
  const float threshold = argc > 3 ? static_cast<float>(std::atof(argv[3])) : 0.05f;
  SF_INFO info{};
  SNDFILE* f = sf_open(argv[1], SFM_READ, &info);
  if (!f) {
    std::fprintf(stderr, "cannot read %s\n", argv[1]);
    return 1;
  }
  std::vector<float> frames(static_cast<size_t>(info.frames) * info.channels);
  sf_readf_float(f, frames.data(), info.frames);
  sf_close(f);
  const double beat = info.samplerate * 60.0 / bpm;
  // An onset is the first sample over the threshold after at least half a beat.
  std::vector<int64_t> onsets;
  int64_t last = -static_cast<int64_t>(beat);
  for (int64_t i = 0; i < info.frames; ++i) {
    if (std::fabs(frames[static_cast<size_t>(i) * info.channels]) > threshold && i - last > beat / 2) {
      onsets.push_back(i);
      last = i;
    }
  }
  if (listOnsets) {
    for (const int64_t onset : onsets) std::printf("%lld\n", static_cast<long long>(onset));
    return 0;
  }
  if (onsets.size() < 2) {
    std::fprintf(stderr, "fewer than two onsets\n");
    return 1;
  }
  // Each onset belongs to its nearest beat, so a click lost in a silent gap
  // of the recording costs one beat, not the grid of every later click.
  double worst = 0, sum = 0, lastError = 0;
  int64_t beats = 0;
  for (const int64_t onset : onsets) {
    const auto distance = static_cast<double>(onset - onsets[0]);
    const auto k = std::llround(distance / beat);
    lastError = distance - std::round(static_cast<double>(k) * beat);
    worst = std::max(worst, std::fabs(lastError));
    sum += std::fabs(lastError);
    beats = k + 1;
  }
  std::printf("%s: %zu onsets at %.1f bpm (%lld beats missing), beat %.4f samples, worst error %.0f samples, mean %.3f, last %+.0f\n",
              argv[1], onsets.size(), bpm, static_cast<long long>(beats - static_cast<int64_t>(onsets.size())), beat, worst,
              sum / static_cast<double>(onsets.size()), lastError);
  return 0;
}
