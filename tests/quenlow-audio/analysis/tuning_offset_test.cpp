// The tuning offset of whole files: pure tones at known offsets from
// A4 = 440 Hz, the gates that leave it undecided or null, and the circular
// mean on its own.

#include <gtest/gtest.h>

#include <cmath>

#include "modules/quenlow-audio/analysis/tuning_offset.h"
#include "tests/quenlow-audio/analysis/waveform_test_files.h"
#include "tests/quenlow-audio/tone_synth.h"

namespace zvtest {
namespace {

std::string toneFile(const std::string& name, double hz, double seconds, double rate = 44100, int channels = 1) {
  Planar x;
  for (int c = 0; c < channels; ++c) x.push_back(synthTone(sine(hz, 0.5), rate, static_cast<size_t>(seconds * rate)));
  return writeWav(name, rate, x);
}

TEST(TuningOffset, FindsTheOffsetOfSteadyTones) {
  const struct {
    const char* name;
    double hz, rate;
    int channels;
  } rows[] = {{"a440", 440, 44100, 1},
              {"sharp25", 446.4, 44100, 1},
              {"flat", 434, 44100, 1},
              {"sharp10", 440 * std::pow(2.0, 10.0 / 1200), 48000, 2}};
  ModuleRig rig(0);
  for (const auto& r : rows) {
    const nm::Value answer = callWorker(rig, "detectTuningCents", {toneFile(r.name, r.hz, 4, r.rate, r.channels)});
    ASSERT_TRUE(answer.isObject()) << r.name;
    const auto& o = *answer.getIf<nm::Object>();
    const double cents = centsOff(r.hz, 440);
    EXPECT_NEAR(number(o, "centsOffset"), cents, 1) << r.name;
    EXPECT_NEAR(number(o, "a4Hz"), 440 * std::pow(2.0, number(o, "centsOffset") / 1200), 1e-9) << r.name;
    EXPECT_GT(number(o, "confidence"), 0.99) << r.name;
    EXPECT_GE(number(o, "peaks"), 20) << r.name;
  }
}

TEST(TuningOffset, TooFewPeaksLeaveItUndecided) {
  ModuleRig rig(0);
  const struct {
    const char* name;
    std::string path;
  } rows[] = {{"short tone", toneFile("short", 440, 0.9)},
              {"silence", writeMonoWav("silence.wav", 44100, std::vector<float>(44100, 0.0f))}};
  for (const auto& r : rows) {
    const nm::Value answer = callWorker(rig, "detectTuningCents", {r.path});
    ASSERT_TRUE(answer.isObject()) << r.name;
    const auto& o = *answer.getIf<nm::Object>();
    EXPECT_EQ(number(o, "centsOffset"), 0) << r.name;
    EXPECT_EQ(number(o, "a4Hz"), 440) << r.name;
    EXPECT_EQ(number(o, "confidence"), 0) << r.name;
    EXPECT_LT(number(o, "peaks"), 20) << r.name;
  }
}

TEST(TuningOffset, AnswersNullWithoutAFrameOrABandToSearch) {
  ModuleRig rig(0);
  const std::string rows[] = {
      writeMonoWav("4095.wav", 44100, synthTone(sine(440), 44100, 4095)),
      writeMonoWav("rate200.wav", 200, synthTone(sine(50), 200, 8000)),  // no bins between 100 Hz and 5000 Hz
      writeMonoWav("empty.wav", 44100, {}),
      analysisPath("missing.wav")};
  for (const auto& path : rows) EXPECT_TRUE(callWorker(rig, "detectTuningCents", {path}).isNull()) << path;
  // One frame more than the shortest that fails is enough to be judged.
  EXPECT_TRUE(callWorker(rig, "detectTuningCents", {writeMonoWav("4096.wav", 44100, synthTone(sine(440), 44100, 4096))})
                  .isObject());
}

std::vector<SpectralPeak> peaksAt(double cents, double magnitude, int count) {
  return std::vector<SpectralPeak>(static_cast<size_t>(count), {440 * std::pow(2.0, cents / 1200), magnitude});
}

TEST(TuningOffset, AveragesOnACircleOfOneHundredCents) {
  // Equal peaks 49 cents sharp and 49 flat sit next to each other across the semitone.
  auto split = peaksAt(49, 1, 20);
  const auto flat = peaksAt(-49 + 1200, 1, 20);  // an octave up changes nothing
  split.insert(split.end(), flat.begin(), flat.end());
  const TuningOffset t = circularCents(split);
  EXPECT_NEAR(std::abs(t.centsOffset), 50, 1e-9);
  EXPECT_EQ(t.peaks, 40);

  // Only peaks at least as strong as the median count.
  auto mixed = peaksAt(10, 2, 20);
  const auto weak = peaksAt(-30, 1, 20);
  mixed.insert(mixed.end(), weak.begin(), weak.end());
  const TuningOffset m = circularCents(mixed);
  EXPECT_NEAR(m.centsOffset, 10, 1e-9);
  EXPECT_NEAR(m.confidence, 1, 1e-12);
  EXPECT_EQ(m.peaks, 20);

  // 19 peaks, or fewer than 20 at or above the median, decide nothing.
  const TuningOffset few = circularCents(peaksAt(10, 1, 19));
  EXPECT_EQ(few.peaks, 19);
  EXPECT_EQ(few.centsOffset, 0);
  EXPECT_EQ(few.confidence, 0);
  auto lopsided = peaksAt(10, 2, 15);
  const auto rest = peaksAt(10, 1, 15);
  lopsided.insert(lopsided.end(), rest.begin(), rest.end());
  const TuningOffset under = circularCents(lopsided);
  EXPECT_EQ(under.peaks, 15);
  EXPECT_EQ(under.a4Hz, 440);
}

}  // namespace
}  // namespace zvtest
