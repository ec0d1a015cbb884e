// Onsets of scheduled events in a rendered output file:
//   bench_event_onsets FILE BEAT_FRAMES [--after-gap SECONDS] EVENT...
// An EVENT is POSITION or POSITION=SOUND: its time in beats, counted from the
// first event, and for events that overlap the tails of others the sound file
// that plays there. The first sound in the output anchors the grid; with
// --after-gap, the first sound that follows at least SECONDS of silence.
//   POSITION: the onset is found in the output itself, in a window from a
//     tenth of a beat before the expected frame: the first frame that rises
//     a tenth of the way from the loudest of the 20 ms before the window
//     (a sound still ringing there) to the window's peak. Over silence this
//     is the players' onset rule.
//   POSITION=SOUND: the sound, decoded and converted as the players do, is
//     matched against the output around the expected frame (normalised
//     cross-correlation); its placement plus its own onset is the onset.
// Prints one line per event and the worst error in frames.

#include <sndfile.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "audio/dsp/onset_frame.h"
#include "audio/files/whole_file.h"

namespace {

constexpr int64_t kMatchFrames = 4096;  // the attack is what places a hit
constexpr float kSilence = 0.005f;      // -46 dBFS

struct Track {
  std::vector<float> x;  // channel 0
  int rate = 0;
};

std::optional<Track> readChannel0(const char* path) {
  SF_INFO info{};
  SNDFILE* f = sf_open(path, SFM_READ, &info);
  if (!f) return std::nullopt;
  std::vector<float> frames(static_cast<size_t>(info.frames) * static_cast<size_t>(info.channels));
  sf_readf_float(f, frames.data(), info.frames);
  sf_close(f);
  Track t{std::vector<float>(static_cast<size_t>(info.frames)), info.samplerate};
  for (size_t i = 0; i < t.x.size(); ++i) t.x[i] = frames[i * static_cast<size_t>(info.channels)];
  return t;
}

struct Event {
  double position = 0;
  std::string sound;
};

float peakOf(const std::vector<float>& x, int64_t from, int64_t to) {
  float peak = 0;
  for (int64_t i = std::max<int64_t>(from, 0); i < std::min<int64_t>(to, static_cast<int64_t>(x.size())); ++i) {
    peak = std::max(peak, std::fabs(x[static_cast<size_t>(i)]));
  }
  return peak;
}

std::optional<int64_t> onsetInWindow(const std::vector<float>& x, int64_t from, int64_t to, int rate) {
  from = std::max<int64_t>(from, 0);
  to = std::min<int64_t>(to, static_cast<int64_t>(x.size()));
  if (to <= from) return std::nullopt;
  const float background = peakOf(x, from - rate / 50, from);
  const float peak = peakOf(x, from, to);
  if (background < kSilence) return from + audio::onsetFrame(x.data() + from, to - from);
  const float threshold = background + 0.1f * (peak - background);
  for (int64_t i = from; i < to; ++i) {
    if (std::fabs(x[static_cast<size_t>(i)]) >= threshold && peak > background) return i;
  }
  return std::nullopt;
}

// The first frame reaching 0.02 after `gap` frames below 0.005 (the file's
// start counts as silence).
std::optional<int64_t> firstSoundAfterGap(const std::vector<float>& x, int64_t gap) {
  int64_t quiet = gap;
  for (size_t i = 0; i < x.size(); ++i) {
    const float v = std::fabs(x[i]);
    if (v >= 0.02f && quiet >= gap) return static_cast<int64_t>(i);
    quiet = v < kSilence ? quiet + 1 : 0;
  }
  return std::nullopt;
}

// The placement of `sound` near `start` that best matches the output.
int64_t bestPlacement(const std::vector<float>& x, const audio::PCMBuffer& sound, int64_t start, int64_t range) {
  const float* t = sound.channel(0);
  const int64_t n = std::min<int64_t>(sound.frameLength(), kMatchFrames);
  int64_t best = start;
  double bestScore = -2;
  for (int64_t lag = std::max<int64_t>(start - range, 0); lag <= start + range; ++lag) {
    if (lag + n > static_cast<int64_t>(x.size())) break;
    double dot = 0, energy = 0;
    for (int64_t k = 0; k < n; ++k) {
      dot += static_cast<double>(x[static_cast<size_t>(lag + k)]) * t[k];
      energy += static_cast<double>(x[static_cast<size_t>(lag + k)]) * x[static_cast<size_t>(lag + k)];
    }
    const double score = energy > 0 ? dot / std::sqrt(energy) : -1;
    if (score > bestScore) bestScore = score, best = lag;
  }
  return best;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 4) {
    std::fprintf(stderr, "usage: %s FILE BEAT_FRAMES [--after-gap SECONDS] EVENT...\n", argv[0]);
    return 2;
  }
  const auto track = readChannel0(argv[1]);
  if (!track) {
    std::fprintf(stderr, "cannot read %s\n", argv[1]);
    return 1;
  }
  const double beat = std::atof(argv[2]);
  const auto tenth = static_cast<int64_t>(beat / 10);
  std::vector<Event> events;
  int firstEvent = 3;
  double gapSeconds = 0;
  if (argc > 5 && std::string(argv[3]) == "--after-gap") gapSeconds = std::atof(argv[4]), firstEvent = 5;
  for (int i = firstEvent; i < argc; ++i) {
    const std::string arg = argv[i];
    const size_t eq = arg.find('=');
    events.push_back({std::atof(arg.substr(0, eq).c_str()), eq == std::string::npos ? "" : arg.substr(eq + 1)});
  }

  const auto& x = track->x;
  const std::optional<int64_t> loud = firstSoundAfterGap(x, std::llround(gapSeconds * track->rate));
  if (!loud) {
    std::fprintf(stderr, "%s: no sound after %g s of silence\n", argv[1], gapSeconds);
    return 1;
  }
  const int64_t first = *loud;
  const int64_t anchor = *onsetInWindow(x, first - tenth, first + static_cast<int64_t>(beat / 2), track->rate);

  int64_t worst = 0;
  for (size_t j = 0; j < events.size(); ++j) {
    const Event& e = events[j];
    const int64_t expected = anchor + std::llround((e.position - events[0].position) * beat);
    std::optional<int64_t> onset;
    if (e.sound.empty()) {
      onset = onsetInWindow(x, expected - tenth, expected + static_cast<int64_t>(beat / 2), track->rate);
    } else if (const auto sound = audio::readWholeFile(e.sound, audio::AudioFormat::mono(track->rate), 1 << 26)) {
      const int64_t own = audio::onsetFrame(sound->channel(0), sound->frameLength());
      onset = bestPlacement(x, *sound, expected - own, tenth) + own;
    }
    if (!onset) {
      std::printf("event %zu at beat %g: nothing found near frame %lld\n", j, e.position, static_cast<long long>(expected));
      return 1;
    }
    const int64_t error = *onset - expected;
    worst = std::max<int64_t>(worst, std::llabs(error));
    std::printf("event %zu at beat %g%s%s: expected frame %lld, onset %lld, error %lld\n", j, e.position,
                e.sound.empty() ? "" : " ", e.sound.c_str(), static_cast<long long>(expected),
                static_cast<long long>(*onset), static_cast<long long>(error));
  }
  std::printf("%zu events at %d Hz, beat %.4f frames: worst error %lld frames\n", events.size(), track->rate, beat,
              static_cast<long long>(worst));
  return 0;
}
