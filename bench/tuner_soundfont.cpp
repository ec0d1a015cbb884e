// The live tuner on sampled instruments: every note of five instruments'
// ranges is rendered from a soundfont and fed to a freshly started tuner in
// 1024-frame buffers, as the input tap would. Readings are measured against
// the note's equal-tempered pitch (A4 = 440 Hz); a reading more than 50 cents
// off is gross (the soundfonts' own samples are a few cents off at most).
// Prints one line per instrument (readings, median absolute cents, gross
// readings, the share that came back refined), with -v one per note as well.
//   bench_tuner_soundfont SOUNDFONT [-v]

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "audio/dsp/sampler_synth.h"
#include "bench/tuner_harness.h"

namespace {

constexpr double kRate = 48000;
constexpr uint32_t kBufferFrames = 1024;
constexpr double kHeldSeconds = 2;
constexpr double kGrossCents = 50;

struct Instrument {
  const char* name;
  uint8_t program;  // General MIDI, bank 0
  int lowNote, highNote;
};

// Their usual ranges, each end included: 265 notes in all.
constexpr Instrument kInstruments[] = {
    {"piano", 0, 21, 108},
    {"nylon guitar", 24, 40, 88},
    {"finger bass", 33, 28, 67},
    {"violin", 40, 55, 103},
    {"flute", 73, 60, 98},
};

struct Tally {
  std::vector<double> absCents;
  int gross = 0, refined = 0;

  void add(const Tally& other) {
    absCents.insert(absCents.end(), other.absCents.begin(), other.absCents.end());
    gross += other.gross;
    refined += other.refined;
  }
  double median() const {
    if (absCents.empty()) return NAN;
    std::vector<double> v = absCents;
    const size_t mid = v.size() / 2;
    std::nth_element(v.begin(), v.begin() + static_cast<std::ptrdiff_t>(mid), v.end());
    if (v.size() % 2) return v[mid];
    return (v[mid] + *std::max_element(v.begin(), v.begin() + static_cast<std::ptrdiff_t>(mid))) / 2;
  }
  void print(const char* label) const {
    const size_t n = absCents.size();
    std::printf("%-14s %6zu %10.3f %6d %8.1f%%\n", label, n, median(), gross,
                n ? 100.0 * refined / static_cast<double>(n) : 0.0);
  }
};

double noteHz(int note) { return 440 * std::pow(2.0, (note - 69) / 12.0); }

Tally tuneNote(audio::SamplerSynth& synth, int note) {
  const double expected = noteHz(note);
  Tally tally;
  zvbench::TunerHarness tuner([&](double, const nm::Object& body) {
    const nm::Value* hz = nm::find(body, "hz");
    const nm::Value* refined = nm::find(body, "refined");
    if (!hz || !hz->isNumber()) return;
    const double cents = std::abs(1200 * std::log2(*hz->getIf<double>() / expected));
    tally.absCents.push_back(cents);
    if (cents > kGrossCents) ++tally.gross;
    if (refined && refined->isBool() && *refined->getIf<bool>()) ++tally.refined;
  });
  synth.silence();
  synth.noteOn(0, static_cast<uint8_t>(note), 100);
  auto buffer = audio::PCMBuffer::make(audio::AudioFormat::mono(kRate), kBufferFrames);
  std::vector<float> right(kBufferFrames);
  for (double fed = 0; fed < kHeldSeconds; fed += kBufferFrames / kRate) {
    synth.render(buffer->channel(0), right.data(), kBufferFrames);
    buffer->setFrameLength(kBufferFrames);
    tuner.feed(*buffer);
  }
  synth.noteOff(0, static_cast<uint8_t>(note));
  return tally;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: %s SOUNDFONT [-v]\n", argv[0]);
    return 2;
  }
  const bool perNote = argc > 2 && std::string(argv[2]) == "-v";
  auto synth = audio::SamplerSynth::create(kRate);
  if (!synth || !synth->loadSoundFont(argv[1])) {
    std::fprintf(stderr, "cannot load %s\n", argv[1]);
    return 1;
  }
  std::printf("%-14s %6s %10s %6s %9s\n", "instrument", "reads", "median c", "gross", "refined");
  Tally all;
  for (const Instrument& instrument : kInstruments) {
    if (!synth->hasPreset(0, instrument.program)) {
      std::fprintf(stderr, "no preset %d in %s\n", instrument.program, argv[1]);
      return 1;
    }
    synth->selectPreset(0, 0, instrument.program);
    Tally tally;
    for (int note = instrument.lowNote; note <= instrument.highNote; ++note) {
      const Tally t = tuneNote(*synth, note);
      if (perNote) {
        const std::string label = "  note " + std::to_string(note);
        t.print(label.c_str());
      }
      tally.add(t);
    }
    tally.print(instrument.name);
    all.add(tally);
  }
  all.print("all");
  return 0;
}
