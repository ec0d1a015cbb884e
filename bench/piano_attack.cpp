// How long a chord of the sampler takes from its note-on to a tenth of its
// peak (the players' onset rule), so that a chord's onset read from an
// output file can be traced back to its note-on:
//   bench_piano_attack SOUNDFONT NOTE... [/ NOTE...]...
// The first note of a chord has velocity 84, the others 66, as comping
// plays them. Prints one line per chord, at 48 kHz.

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "audio/dsp/onset_frame.h"
#include "audio/dsp/sampler_synth.h"

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: %s SOUNDFONT NOTE... [/ NOTE...]...\n", argv[0]);
    return 2;
  }
  constexpr double kRate = 48000;
  const auto synth = audio::SamplerSynth::create(kRate);
  if (!synth || !synth->loadSoundFont(argv[1])) {
    std::fprintf(stderr, "cannot load %s\n", argv[1]);
    return 1;
  }
  synth->selectPreset(0, 0, 0);
  std::vector<std::vector<int>> chords(1);
  for (int i = 2; i < argc; ++i) {
    if (std::string(argv[i]) == "/") chords.emplace_back();
    else chords.back().push_back(std::atoi(argv[i]));
  }
  for (const auto& chord : chords) {
    synth->silence();
    std::vector<float> left(static_cast<size_t>(kRate / 2)), right(left.size());
    for (size_t i = 0; i < chord.size(); ++i) synth->noteOn(0, static_cast<uint8_t>(chord[i]), i == 0 ? 84 : 66);
    synth->render(left.data(), right.data(), static_cast<uint32_t>(left.size()));
    std::string names;
    for (int n : chord) names += " " + std::to_string(n);
    std::printf("chord%s: a tenth of its peak %lld frames after the note-on\n", names.c_str(),
                static_cast<long long>(audio::onsetFrame(left.data(), static_cast<int64_t>(left.size()))));
  }
  return 0;
}
