// Writes a stand-in for a backing track, as render_compare.sh feeds both
// render chains: a band that plays from the first second to the last, so
// that the stretcher works on sustained notes and transients all the way
// through (a decaying note would leave it mostly silence, which it passes
// over cheaply). Kick on every beat at 120 bpm, snare on 2 and 4, hats on the
// off-beats, a bass note every bar, a four-note chord with a slow vibrato
// panned across the stereo field; 16-bit stereo WAV at 44100 Hz.
//   bench_backing_mix OUT SECONDS

#include <sndfile.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <numbers>
#include <random>
#include <vector>

namespace {

constexpr int kRate = 44100;
constexpr double kBeat = 0.5;
constexpr double kTwoPi = 2 * std::numbers::pi;

struct Frame {
  double left = 0, right = 0;
  void add(double v, double pan) {  // pan −1 (left) … 1 (right)
    left += v * (1 - pan) * 0.5;
    right += v * (1 + pan) * 0.5;
  }
};

class Band {
 public:
  Frame at(double t) {
    Frame f;
    chord(t, f);
    bass(t, f);
    drums(t, f);
    return f;
  }

 private:
  void chord(double t, Frame& f) {
    static constexpr double kNotes[] = {261.63, 329.63, 392.00, 493.88};
    const double vibrato = 1 + 0.003 * std::sin(kTwoPi * 5 * t);
    for (int k = 0; k < 4; ++k) {
      chordPhase_[k] += kTwoPi * kNotes[k] * vibrato / kRate;
      const double p = chordPhase_[k];
      f.add(0.05 * (std::sin(p) + 0.5 * std::sin(2 * p) + 0.25 * std::sin(3 * p)), k % 2 ? -0.5 : 0.5);
    }
  }

  void bass(double t, Frame& f) {
    static constexpr double kRoots[] = {55.00, 65.41, 73.42, 49.00};
    const double bar = 4 * kBeat;
    const double in = std::fmod(t, bar);
    bassPhase_ += kTwoPi * kRoots[static_cast<int>(t / bar) % 4] / kRate;
    const double envelope = std::min(1.0, in / 0.01) * std::exp(-in * 0.5);
    f.add(0.24 * envelope * (std::sin(bassPhase_) + 0.3 * std::sin(2 * bassPhase_)), 0);
  }

  void drums(double t, Frame& f) {
    const double kick = std::fmod(t, kBeat);
    if (kick < 0.25)  // a falling sweep from 150 Hz towards 50 Hz
      f.add(0.3 * std::exp(-kick * 12) * std::sin(kTwoPi * (50 * kick + 100 * (1 - std::exp(-kick * 30)) / 30)), 0);
    const double hat = std::fmod(t + kBeat / 2, kBeat);
    if (hat < 0.04) f.add(0.05 * noise_(random_) * std::exp(-hat * 120), 0.3);
    const double snare = std::fmod(t + kBeat, 2 * kBeat);
    if (snare < 0.15)
      f.add(0.12 * noise_(random_) * std::exp(-snare * 30) + 0.09 * std::sin(kTwoPi * 190 * snare) * std::exp(-snare * 25),
            -0.1);
  }

  double chordPhase_[4] = {};
  double bassPhase_ = 0;
  std::mt19937 random_{7};
  std::normal_distribution<double> noise_{0, 1};
};

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: %s OUT SECONDS\n", argv[0]);
    return 2;
  }
  const auto frames = static_cast<sf_count_t>(std::atof(argv[2]) * kRate);
  SF_INFO info{};
  info.samplerate = kRate;
  info.channels = 2;
  info.format = SF_FORMAT_WAV | SF_FORMAT_PCM_16;
  SNDFILE* out = sf_open(argv[1], SFM_WRITE, &info);
  if (!out || frames <= 0) {
    std::fprintf(stderr, "cannot write %s\n", argv[1]);
    return 1;
  }
  Band band;
  std::vector<float> block;
  for (sf_count_t done = 0; done < frames;) {
    const sf_count_t n = std::min<sf_count_t>(4096, frames - done);
    block.clear();
    for (sf_count_t i = 0; i < n; ++i) {
      const Frame f = band.at(static_cast<double>(done + i) / kRate);
      block.push_back(static_cast<float>(f.left));
      block.push_back(static_cast<float>(f.right));
    }
    if (sf_writef_float(out, block.data(), n) != n) {
      std::fprintf(stderr, "cannot write %s\n", argv[1]);
      return 1;
    }
    done += n;
  }
  return sf_close(out) == 0 ? 0 : 1;
}
