// The live tuner across a change of note with no gap, as a player slurs: from
// a semitone to a twelfth, up and down, for a sine, a bright harmonic tone and
// (given a soundfont) three sampled instruments. Each fixture holds the first
// note 1 s and the second 1.5 s and goes to a freshly started tuner in
// 1024-frame buffers; a cell is the share of readings from 0.3 s after the
// change on that lie within 50 cents of the second note. The last row is a
// 110 Hz harmonic tone whose odd harmonics fade faster than the even ones, so
// that it comes ever closer to repeating at half its period; it is read over
// its whole length.
// With -w, every fixture is also written to DIR as a 32-bit float WAV file and
// listed in DIR/fixtures.txt as "file second-note-hz change-seconds", so that
// other pitch trackers can be run on the same input.
//   bench_tuner_steps [SOUNDFONT] [-w DIR]

#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "audio/dsp/sampler_synth.h"
#include "bench/tuner_harness.h"
#include "tests/quenlow-audio/float_wav.h"
#include "tests/quenlow-audio/tone_synth.h"

namespace {

constexpr double kRate = 48000;
constexpr uint32_t kBufferFrames = 1024;
constexpr double kFirstSeconds = 1, kSecondSeconds = 1.5;
constexpr double kSettleSeconds = 0.3;
constexpr double kRightCents = 50;
constexpr int kBaseNote = 57;        // A3, 220 Hz: the lower note of every synthesised step
constexpr int kInstrumentBase = 62;  // D4: within all three instruments' ranges
// By its end the odd harmonics of the fading tone hold about 2 % of its energy.
constexpr double kOddFadeSec = 0.8, kEvenFadeSec = 4, kFadingSeconds = 2.5;

struct Step {
  const char* name;
  int semitones;
};
constexpr Step kSteps[] = {{"semitone", 1}, {"whole tone", 2}, {"major third", 4}, {"fourth", 5},
                           {"fifth", 7},    {"octave", 12},    {"twelfth", 19}};

struct Instrument {
  const char* name;
  uint8_t program;  // General MIDI, bank 0
};
constexpr Instrument kInstruments[] = {{"violin", 40}, {"flute", 73}, {"trumpet", 56}};

double noteHz(int note) { return 440 * std::pow(2.0, (note - 69) / 12.0); }

struct Fixture {
  std::vector<float> samples;
  size_t changeFrame = 0;  // 0: one note throughout
  double expectedHz = 0;   // the note to read after the change
};

// The share of readings, from `fromSeconds` of input on, within 50 cents of
// the expected note; negative when there was none.
double shareRight(const Fixture& f, double fromSeconds) {
  int readings = 0, right = 0;
  {
    zvbench::TunerHarness tuner([&](double seconds, const nm::Object& body) {
      const nm::Value* hz = nm::find(body, "hz");
      if (seconds < fromSeconds || !hz || !hz->isNumber()) return;
      ++readings;
      if (std::abs(zvtest::centsOff(*hz->getIf<double>(), f.expectedHz)) <= kRightCents) ++right;
    });
    auto buffer = audio::PCMBuffer::make(audio::AudioFormat::mono(kRate), kBufferFrames);
    for (size_t at = 0; at + kBufferFrames <= f.samples.size(); at += kBufferFrames) {
      std::copy_n(f.samples.begin() + static_cast<std::ptrdiff_t>(at), kBufferFrames, buffer->channel(0));
      buffer->setFrameLength(kBufferFrames);
      tuner.feed(*buffer);
    }
  }
  return readings ? 100.0 * right / readings : -1;
}

using Timbre = zvtest::ToneSpec (*)(double hz);
constexpr Timbre kSine = [](double hz) { return zvtest::sine(hz); };
constexpr Timbre kHarmonic = [](double hz) { return zvtest::harmonicTone(hz); };

Fixture synthesisedStep(Timbre timbre, int fromNote, int toNote) {
  Fixture f;
  f.changeFrame = static_cast<size_t>(kFirstSeconds * kRate);
  f.expectedHz = noteHz(toNote);
  f.samples = zvtest::slurredTones(timbre(noteHz(fromNote)), timbre(noteHz(toNote)), kRate, f.changeFrame,
                                   static_cast<size_t>((kFirstSeconds + kSecondSeconds) * kRate));
  return f;
}

// The second note starts on the frame where the first one is let go; the
// first note's release still sounds under it, as it would in a room.
Fixture sampledStep(audio::SamplerSynth& synth, int fromNote, int toNote) {
  Fixture f;
  f.changeFrame = static_cast<size_t>(kFirstSeconds * kRate);
  f.expectedHz = noteHz(toNote);
  f.samples.resize(static_cast<size_t>((kFirstSeconds + kSecondSeconds) * kRate));
  std::vector<float> right(f.samples.size());
  synth.silence();
  synth.noteOn(0, static_cast<uint8_t>(fromNote), 100);
  synth.render(f.samples.data(), right.data(), static_cast<uint32_t>(f.changeFrame));
  synth.noteOff(0, static_cast<uint8_t>(fromNote));
  synth.noteOn(0, static_cast<uint8_t>(toNote), 100);
  synth.render(f.samples.data() + f.changeFrame, right.data(), static_cast<uint32_t>(f.samples.size() - f.changeFrame));
  synth.noteOff(0, static_cast<uint8_t>(toNote));
  return f;
}

class Table {
 public:
  explicit Table(std::string dumpDir) : dumpDir_(std::move(dumpDir)) {}

  // Measures one cell and prints it; writes the fixture when asked to.
  void cell(const Fixture& f, const std::string& name) {
    const double change = static_cast<double>(f.changeFrame) / kRate;
    const double share = shareRight(f, f.changeFrame ? change + kSettleSeconds : 0);
    if (share < 0) {
      std::printf(" %7s", "-");
    } else {
      std::printf(" %6.1f%%", share);
    }
    std::fflush(stdout);
    if (dumpDir_.empty()) return;
    const std::string path = dumpDir_ + "/" + name + ".wav";
    if (!zvtest::writeFloatWav(path, f.samples, kRate)) {
      std::fprintf(stderr, "cannot write %s\n", path.c_str());
      return;
    }
    if (!list_) list_ = std::fopen((dumpDir_ + "/fixtures.txt").c_str(), "w");
    if (list_) std::fprintf(list_, "%s %.4f %.4f\n", path.c_str(), f.expectedHz, change);
  }
  ~Table() {
    if (list_) std::fclose(list_);
  }

 private:
  std::string dumpDir_;
  std::FILE* list_ = nullptr;
};

std::string fileName(const char* timbre, const Step& step, bool up) {
  std::string name = std::string(timbre) + "-" + step.name + (up ? "-up" : "-down");
  for (char& c : name) c = c == ' ' ? '-' : c;
  return name;
}

}  // namespace

int main(int argc, char** argv) {
  std::string soundFont, dumpDir;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "-w" && i + 1 < argc) {
      dumpDir = argv[++i];
    } else if (soundFont.empty() && arg[0] != '-') {
      soundFont = arg;
    } else {
      std::fprintf(stderr, "usage: %s [SOUNDFONT] [-w DIR]\n", argv[0]);
      return 2;
    }
  }
  std::unique_ptr<audio::SamplerSynth> synth;
  if (!soundFont.empty()) {
    synth = audio::SamplerSynth::create(kRate);
    if (!synth || !synth->loadSoundFont(soundFont)) {
      std::fprintf(stderr, "cannot load %s\n", soundFont.c_str());
      return 1;
    }
    for (const Instrument& instrument : kInstruments) {
      if (!synth->hasPreset(0, instrument.program)) {
        std::fprintf(stderr, "no preset %d in %s\n", instrument.program, soundFont.c_str());
        return 1;
      }
    }
  }

  std::printf("%-12s %7s %7s %7s %7s", "step", "sine up", "down", "harm up", "down");
  if (synth) {
    for (const Instrument& instrument : kInstruments) std::printf(" %7.7s %7s", instrument.name, "down");
  }
  std::printf("\n");
  Table table(dumpDir);
  for (const Step& step : kSteps) {
    std::printf("%-12s", step.name);
    const int high = kBaseNote + step.semitones;
    for (const bool up : {true, false}) {
      table.cell(synthesisedStep(kSine, up ? kBaseNote : high, up ? high : kBaseNote), fileName("sine", step, up));
    }
    for (const bool up : {true, false}) {
      table.cell(synthesisedStep(kHarmonic, up ? kBaseNote : high, up ? high : kBaseNote),
                 fileName("harmonic", step, up));
    }
    if (synth) {
      const int low = kInstrumentBase, top = kInstrumentBase + step.semitones;
      for (const Instrument& instrument : kInstruments) {
        synth->selectPreset(0, 0, instrument.program);
        for (const bool up : {true, false}) {
          table.cell(sampledStep(*synth, up ? low : top, up ? top : low), fileName(instrument.name, step, up));
        }
      }
    }
    std::printf("\n");
  }

  std::printf("%-12s", "fading 110");
  const auto fading = zvtest::synthTone(zvtest::fadingHarmonicTone(110, kOddFadeSec, kEvenFadeSec), kRate,
                                        static_cast<size_t>(kFadingSeconds * kRate));
  table.cell({fading, 0, 110}, "harmonic-fading-110");
  std::printf("\n");
  return 0;
}
