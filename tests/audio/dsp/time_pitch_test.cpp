// The shared time-pitch class on its own: alignment, pitch accuracy, length.

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <string>
#include <vector>

#include "audio/dsp/time_pitch.h"
#include "platform/system_log.h"
#include "tests/audio/signal_measure.h"

namespace audio::testing {
namespace {

// Every signal and stretcher here runs at 48 kHz, mono.
constexpr double kRate = 48000;
// Size of the staging and retrieval buffers, also passed as the third TimePitch constructor
// argument.
constexpr uint32_t kBlock = 4096;

// Streams `input` (then silence) through a mono stretcher until `outputFrames`
// frames have come out.
std::vector<float> stretch(TimePitch& tp, const std::vector<float>& input, size_t outputFrames) {
  // staged holds one round of input, so each inputWanted() result has to fit in kBlock frames.
  std::vector<float> out, block(kBlock), staged(kBlock);
  size_t fed = 0;
  while (out.size() < outputFrames) {
    const uint32_t n = tp.inputWanted();
    // Past the end of the input, zeros are fed so the stretcher's latency can drain out.
    for (uint32_t i = 0; i < n; ++i) staged[i] = fed + i < input.size() ? input[fed + i] : 0.0f;
    const float* in = staged.data();
    tp.process(&in, n);
    fed += n;
    float* dst = block.data();
    // retrieve takes at most kBlock frames per call and is repeated until nothing is available.
    while (tp.available() > 0) {
      const size_t got = tp.retrieve(&dst, kBlock);
      out.insert(out.end(), block.begin(), block.begin() + static_cast<std::ptrdiff_t>(got));
    }
  }
  // The last round can overshoot, so the surplus is cut off here.
  out.resize(outputFrames);
  return out;
}

std::vector<float> sine(double hz, double seconds) {
  // 4 s at 48 kHz gives 192000 frames.
  std::vector<float> x(static_cast<size_t>(seconds * kRate));
  for (size_t i = 0; i < x.size(); ++i) x[i] = 0.5f * static_cast<float>(std::sin(2 * std::numbers::pi * hz * i / kRate));
  return x;
}

TEST(TimePitch, AnImpulseComesOutWhereItWentIn) {
  struct Case {
    double rate;
    double toleranceFrames;
  };
  // R3 places events on its hop grid: away from rate 1 an event can land up to
  // about a hop × |1 − 1/rate| early or late (measured −36…−101 frames at 0.75).
  for (const Case c : {Case{1.0, 2}, Case{0.75, 120}}) {
    for (const size_t at : {size_t{2000}, size_t{10000}, size_t{23457}}) {
      TimePitch tp(kRate, 1, kBlock);
      tp.setRate(c.rate);
      tp.reset();
      std::vector<float> input(at + 1, 0.0f);
      input[at] = 1.0f;
      // Enough output to reach the impulse's expected place, plus 8000 frames of room for latency.
      const auto out = stretch(tp, input, static_cast<size_t>(at / c.rate) + 8000);
      // Rate 0.75 stretches time by 1/0.75: an impulse at frame 2000 should appear near 2667, and
      // one at 23457 near 31276.
      const double expected = static_cast<double>(at) / c.rate;
      EXPECT_NEAR(static_cast<double>(peakIndex(out)), expected, c.toleranceFrames) << c.rate << " @" << at;
    }
  }
}

TEST(TimePitch, PitchShiftIsAccurateToATenthOfACent) {
  for (const double rate : {1.0, 0.75}) {
    TimePitch tp(kRate, 1, kBlock);
    tp.setRate(rate);
    // 200 cents is two semitones, so 440 Hz should read about 493.88 Hz; 0.1 cent is about 0.03 Hz
    // there.
    tp.setPitchCents(200);
    const auto out = stretch(tp, sine(440, 4.0), static_cast<size_t>(3.0 * kRate));
    // Measurement starts one second into the output, skipping the onset.
    const double measured = zeroCrossingFrequency(out, static_cast<size_t>(1.0 * kRate), out.size(), kRate);
    EXPECT_NEAR(cents(measured / 440.0), 200.0, 0.1) << "rate " << rate << ": " << measured << " Hz";
  }
}

TEST(TimePitch, OutputRunsAtInputOverRate) {
  TimePitch tp(kRate, 1, kBlock);
  tp.setRate(0.75);
  const auto input = sine(220, 12.0);
  std::vector<float> block(kBlock);
  // The marks record totals after the first 2 s of input, so start-up latency drops out of the
  // ratio.
  size_t fed = 0, produced = 0, fedAtMark = 0, producedAtMark = 0;
  // Stopping a block short of the end keeps n frames available after input.data() + fed, as long
  // as n stays within kBlock.
  while (fed + kBlock < input.size()) {
    const uint32_t n = tp.inputWanted();
    const float* in = input.data() + fed;
    tp.process(&in, n);
    fed += n;
    float* dst = block.data();
    while (tp.available() > 0) produced += tp.retrieve(&dst, kBlock);
    if (fedAtMark == 0 && fed >= static_cast<size_t>(2 * kRate)) {
      fedAtMark = fed;
      producedAtMark = produced;
    }
  }
  const double ratio = static_cast<double>(produced - producedAtMark) / static_cast<double>(fed - fedAtMark);
  // At rate 0.75 each input frame should yield 1/0.75 ≈ 1.333 output frames.
  EXPECT_NEAR(ratio, 1 / 0.75, 1e-3);
}

TEST(TimePitch, RapidWidePitchSweepsNeverLeakNonFiniteSamples) {
  TimePitch tp(kRate, 1, kBlock);
  const auto input = sine(300, 1.0);
  std::vector<float> block(kBlock);
  for (int step = 0; step < 1500; ++step) {
    // Every seven steps the target jumps between +2300 and −2300 cents (step 0 up, step 7 down,
    // step 14 up).
    if (step % 7 == 0) tp.setPitchCents(step % 14 == 0 ? 2300 : -2300);
    const uint32_t n = tp.inputWanted();
    // Each step feeds the start of the same sine; only whether the output stays finite is checked.
    const float* in = input.data();
    tp.process(&in, n);
    float* dst = block.data();
    while (tp.available() > 0) {
      const size_t got = tp.retrieve(&dst, kBlock);
      ASSERT_TRUE(std::all_of(block.begin(), block.begin() + static_cast<std::ptrdiff_t>(got),
                              [](float x) { return std::isfinite(x); }))
          << "step " << step;
    }
  }
}

// The stretcher's own remarks go to the system log, not to stderr.
TEST(TimePitch, StretcherRemarksGoToTheLog) {
  std::vector<std::string> lines;
  platform::setSystemLogSink([&](std::string_view line) { lines.emplace_back(line); });
  ::testing::internal::CaptureStderr();
  // A 1000 Hz rate makes the stretcher remark on it, and the remark must reach the sink rather
  // than stderr.
  TimePitch unusual(1000, 1, 512);
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
  // The sink is removed before the assertions, because an ASSERT that returns early would leave
  // the sink referring to the destroyed lines vector.
  platform::setSystemLogSink(nullptr);
  ASSERT_FALSE(lines.empty());
  EXPECT_NE(lines.front().find("Unsupported sample rate"), std::string::npos) << lines.front();
}

}  // namespace
}  // namespace audio::testing
