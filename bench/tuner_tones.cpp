// Writes the tuner comparison's test tones as 32-bit float WAV files (no
// dither, so silence and levels are exact) and lists them on standard output
// as "file f0".
//   bench_tuner_tones DIR

#include <cstdio>
#include <string>

#include "tests/quenlow-audio/float_wav.h"
#include "tests/quenlow-audio/tone_synth.h"

namespace {
constexpr double kRate = 48000;
constexpr double kSeconds = 3;

struct Tone {
  const char* name;
  double f0;
  zvtest::ToneSpec spec;
};
}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: %s DIR\n", argv[0]);
    return 2;
  }
  using zvtest::harmonicTone;
  using zvtest::sine;
  const Tone tones[] = {
      {"pure-82.41", 82.41, sine(82.41)},
      {"pure-220", 220, sine(220)},
      {"pure-440", 440, sine(440)},
      {"pure-987.77", 987.77, sine(987.77)},
      {"pure-1318.5", 1318.5, sine(1318.5)},
      {"harmonic-82.41", 82.41, harmonicTone(82.41)},
      {"harmonic-196", 196, harmonicTone(196)},
      {"harmonic-440", 440, harmonicTone(440)},
      {"weakfund-196", 196, {{{196, 0.15}, {392, 1.0}, {588, 0.5}}}},
      {"noisy-440", 440, {{{440, 0.5}}, 0.035, 0, 7}},
      {"noisy-harmonic-146.83", 146.83, {harmonicTone(146.83).partials, 0.03, 0, 11}},
      {"bass-41.2", 41.2, {{{41.2, 0.25}, {82.4, 0.5}}}},
      {"bass-harmonic-41.2", 41.2, harmonicTone(41.2, 12)},
      {"bass-pure-60", 60, sine(60)},
      // The ends of the range: peaks at either end of the lag range, and
      // tones past the top, which must give no reading rather than an octave.
      {"pure-55", 55, sine(55)},
      {"pure-58", 58, sine(58)},
      {"pure-1480", 1480, sine(1480)},
      {"pure-1500", 1500, sine(1500)},
      {"pure-1550", 1550, sine(1550)},
      {"pure-1600", 1600, sine(1600)},
      {"pure-1760", 1760, sine(1760)},
      {"harmonic-55", 55, harmonicTone(55)},
      {"harmonic-58", 58, harmonicTone(58)},
      {"harmonic-1480", 1480, harmonicTone(1480)},
      {"harmonic-1500", 1500, harmonicTone(1500)},
      {"harmonic-1550", 1550, harmonicTone(1550)},
      {"harmonic-1600", 1600, harmonicTone(1600)},
      {"harmonic-1760", 1760, harmonicTone(1760)},
  };
  for (const Tone& t : tones) {
    const std::string path = std::string(argv[1]) + "/" + t.name + ".wav";
    if (!zvtest::writeFloatWav(path, zvtest::synthTone(t.spec, kRate, static_cast<size_t>(kSeconds * kRate)), kRate)) {
      std::fprintf(stderr, "cannot write %s\n", path.c_str());
      return 1;
    }
    std::printf("%s %g\n", path.c_str(), t.f0);
  }
  return 0;
}
