// The FluidSynth sampler on a manually stepped engine, with Debian's GM
// soundfont. Pitch is compared between renders, never against absolute Hz:
// the soundfont's own samples are a few cents off.

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>

#include "audio/graph/sampler_node.h"
#include "tests/audio/graph/engine_fixture.h"
#include "tests/audio/signal_measure.h"

namespace audio::testing {
namespace {

// Drives a SamplerNode attached to a hand-stepped engine and connected to the main mixer, and
// judges it by the level and pitch of the rendered left channel. SetUp loads the piano program
// from the soundfont before each test. One helper renders a span and takes the rms of its tail.
// The other holds A4, measures its period, then silences it so that the next note starts from
// quiet. The tests cover release decay, the sustain pedal, global tuning, master gain, reuse of
// the parsed soundfont across engine restarts, and failed loads.
constexpr double kRate = 48000;
constexpr const char* kSoundFont = "/usr/share/sounds/sf2/TimGM6mb.sf2";
constexpr uint8_t kPiano = 0;
constexpr uint8_t kA4 = 69;

class SamplerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Without the soundfont on disk, every test stops here in SetUp instead of failing partway
    // through a render.
    ASSERT_TRUE(std::filesystem::exists(kSoundFont)) << "install timgm6mb-soundfont";
    ASSERT_TRUE(e.engine->start());
    e.engine->attach(sampler);
    e.engine->connect(*sampler, e.engine->mainMixerNode(), AudioFormat::stereo(kRate));
    ASSERT_TRUE(sampler->loadSoundBankInstrument(kSoundFont, kPiano, SamplerNode::kMelodicBankMSB, 0));
  }

  // Renders `seconds` and answers the rms of the last `window` seconds.
  double renderAndMeasure(double seconds, double window = 0.1) {
    const size_t start = e.left.size();
    e.step(static_cast<uint32_t>(seconds * kRate));
    // Only the last `window` seconds are measured, which leaves out the attack: for 0.5 s with a
    // 0.1 s window, the window starts 0.4 × 48000 = 19200 samples after `start`.
    return rms(e.left, start + static_cast<size_t>((seconds - window) * kRate), e.left.size());
  }

  // The period of A4 held for half a second, then released and silenced.
  double heldPeriod() {
    const size_t start = e.left.size();
    sampler->startNote(kA4, 100);
    e.step(static_cast<uint32_t>(0.6 * kRate));
    const double period = autocorrelationPeriod(e.left, start + static_cast<size_t>(0.1 * kRate), e.left.size(),
                                                kRate / 440.0 * std::pow(2.0, -tuning_ / 1200.0));
    sampler->stopNote(kA4);
    // Controller 123 (all notes off), followed by 1.5 s of rendering, leaves the voice silent for
    // the next call.
    sampler->sendController(123, 0);
    e.step(static_cast<uint32_t>(1.5 * kRate));
    return period;
  }

  ManualEngine e{kRate};
  std::shared_ptr<SamplerNode> sampler = std::make_shared<SamplerNode>();
  // Only steers the period search in heldPeriod; the test must set it together with
  // setGlobalTuningCents, or the search window misses the shifted pitch.
  float tuning_ = 0;
};

TEST_F(SamplerTest, NoteSoundsAndDecaysAfterRelease) {
  sampler->startNote(kA4, 100);
  const double held = renderAndMeasure(0.5);
  EXPECT_GT(held, 0.01);
  sampler->stopNote(kA4);
  // Two seconds after release, the last 0.1 s must be below 5% of the held level.
  EXPECT_LT(renderAndMeasure(2.0), held * 0.05);
}

TEST_F(SamplerTest, SustainHoldsTheNoteAndAllNotesOffSilencesIt) {
  // Controller 64 at 127 presses the sustain pedal before the note starts, so the release that
  // follows is held.
  sampler->sendController(64, 127);
  sampler->startNote(kA4, 100);
  const double held = renderAndMeasure(0.3);
  sampler->stopNote(kA4);
  EXPECT_GT(renderAndMeasure(0.3), held * 0.3);  // the pedal holds it
  sampler->sendController(123, 0);
  sampler->sendController(64, 0);
  // All notes off comes before the pedal is lifted; together they must bring the tail below 1e-4.
  EXPECT_LT(renderAndMeasure(1.5), 1e-4);
}

TEST_F(SamplerTest, GlobalTuningShiftsPitchByTheCentsGiven) {
  const double reference = heldPeriod();
  for (const float shift : {100.0f, -101.27f}) {
    tuning_ = shift;
    sampler->setGlobalTuningCents(shift);
    const double shifted = heldPeriod();
    // A higher pitch has a shorter period, so reference/shifted above 1 means positive cents. For
    // +100 the ratio is 2^(100/1200) ≈ 1.0595. The −101.27 shift checks a downward, non-whole
    // shift to within one cent.
    EXPECT_NEAR(cents(reference / shifted), shift, 1.0) << shift;
  }
}

TEST_F(SamplerTest, MasterGainIsDecibelsOnTheLinearGain) {
  sampler->startNote(kA4, 100);
  const double unity = renderAndMeasure(0.3, 0.05);
  sampler->stopNote(kA4);
  sampler->sendController(123, 0);
  // Lets the first note die away, so that the second measurement does not include its tail.
  e.step(static_cast<uint32_t>(1.5 * kRate));

  sampler->setMasterGainDb(6.0f);
  sampler->startNote(kA4, 100);
  const double louder = renderAndMeasure(0.3, 0.05);
  // +6 dB should scale the rms by 10^(6/20) ≈ 1.995, within 0.02.
  EXPECT_NEAR(louder / unity, std::pow(10.0, 6.0 / 20.0), 0.02);
}

TEST_F(SamplerTest, ReloadAcrossEngineRestartsReusesTheParsedSoundFont) {
  // The load in SetUp is the one file load; restarts and new bank or program selections must leave
  // the count at 1.
  EXPECT_EQ(sampler->soundFontFileLoads(), 1u);
  for (int restart = 0; restart < 2; ++restart) {
    e.engine->stop();
    ASSERT_TRUE(e.engine->start());
    ASSERT_TRUE(sampler->loadSoundBankInstrument(kSoundFont, kPiano, SamplerNode::kMelodicBankMSB, 0));
  }
  EXPECT_EQ(sampler->soundFontFileLoads(), 1u);
  sampler->startNote(kA4, 100);
  EXPECT_GT(renderAndMeasure(0.3), 0.01);

  // The drum kit sits in the percussion bank; another program is a selection too.
  EXPECT_TRUE(sampler->loadSoundBankInstrument(kSoundFont, 0, SamplerNode::kPercussionBankMSB, 0));
  EXPECT_TRUE(sampler->loadSoundBankInstrument(kSoundFont, 19, SamplerNode::kMelodicBankMSB, 0));
  EXPECT_EQ(sampler->soundFontFileLoads(), 1u);
}

TEST_F(SamplerTest, FailedLoadsKeepTheLoadedInstrument) {
  EXPECT_FALSE(sampler->loadSoundBankInstrument("/nonexistent/piano.sf2", kPiano, SamplerNode::kMelodicBankMSB, 0));
  // Only the last argument differs from the load in SetUp, and with 99 the load fails; the piano
  // loaded earlier must still sound.
  EXPECT_FALSE(sampler->loadSoundBankInstrument(kSoundFont, kPiano, SamplerNode::kMelodicBankMSB, 99));
  sampler->startNote(kA4, 100);
  EXPECT_GT(renderAndMeasure(0.3), 0.01);
}

}  // namespace
}  // namespace audio::testing
