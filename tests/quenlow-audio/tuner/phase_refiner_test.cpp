/*
 * Tests a refiner that takes successive windows of one stream, each with a coarse frequency
 * estimate and the absolute sample where the window ends, and answers a sharper frequency from the
 * phase advance between the stored previous window and the new one. ToneStream feeds windows of
 * one continuous synthesized tone, so the true frequency is known exactly. The tests need accuracy
 * within 0.01 cents and no answer for a first window, a window that does not fit the stored one,
 * or an invalid estimate or rate. Invalid input keeps the stored window, and forget drops it.
 */
#include "modules/quenlow-audio/tuner/phase_refiner.h"

#include <gtest/gtest.h>

#include "tests/quenlow-audio/tone_synth.h"

namespace {

using zvtest::centsOff;
using zvtest::synthTone;
using zvtest::ToneSpec;

constexpr size_t kWindow = 4096;
constexpr double kRate = 48000;

// Windows of one continuous tone, each ending `hop` samples after the last.
struct ToneStream {
  ToneSpec tone;
  // next adds the hop before synthesizing, so with a hop of 512 the first window covers samples
  // 512 to 4608 of the tone.
  int64_t end = kWindow;
  std::optional<double> next(PhaseRefiner& r, double f0, int64_t hop, double rate = kRate) {
    end += hop;
    const auto x = synthTone(tone, rate, kWindow, end - static_cast<int64_t>(kWindow));
    // Passing the absolute end lets the refiner work out the sample gap since the stored window,
    // which it needs to predict the phase advance.
    return r.refine(x.data(), end, f0, rate);
  }
};

TEST(PhaseRefiner, SharpensAnEstimateFromThePhaseAdvance) {
  const struct {
    const char* name;
    ToneSpec tone;
    double hz;
    double estimateCents;  // how far off the detector's estimate is
    int64_t hop;
  } cases[] = {
      {"440, 3 cents sharp", zvtest::sine(440), 440, 3, 512},
      {"440, 8 cents flat", zvtest::sine(440), 440, -8, 960},
      {"82.41, hop of a whole window", zvtest::sine(82.41), 82.41, 2, 4096},
      {"strong 2nd harmonic", {{{196, 0.1}, {392, 0.6}, {588, 0.3}}}, 196, 4, 1024},
      {"harmonic tone", zvtest::harmonicTone(261.63), 261.63, -5, 480},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto r = PhaseRefiner::make(kWindow);
    ASSERT_TRUE(r);
    ToneStream s{c.tone};
    // The detector's error is applied in cents: 440 Hz and 3 cents sharp gives 440 · 2^(3/1200),
    // about 440.76 Hz.
    const double estimate = c.hz * std::exp2(c.estimateCents / 1200);
    EXPECT_FALSE(s.next(*r, estimate, c.hop));  // no previous window yet
    for (int i = 0; i < 3; ++i) {
      const auto f = s.next(*r, estimate, c.hop);
      ASSERT_TRUE(f.has_value());
      EXPECT_NEAR(centsOff(*f, c.hz), 0.0, 0.01);
    }
  }
}

TEST(PhaseRefiner, RefusesWhenThePreviousWindowDoesNotFit) {
  auto r = PhaseRefiner::make(kWindow);
  ASSERT_TRUE(r);
  ToneStream s{zvtest::sine(440)};
  s.next(*r, 440, 512);
  ASSERT_TRUE(s.next(*r, 440, 512));

  EXPECT_FALSE(s.next(*r, 440, 4097)) << "hop longer than a window";
  ASSERT_TRUE(s.next(*r, 440, 512));
  // 466.16 Hz is a semitone above 440, so this estimate is not taken as the same note as the
  // stored one.
  EXPECT_FALSE(s.next(*r, 466.16, 512)) << "a semitone away from the previous estimate";
  ASSERT_TRUE(s.next(*r, 466.16 * std::exp2(-99.0 / 1200), 512)) << "99 cents is still the same note";
  EXPECT_FALSE(s.next(*r, 440 * std::exp2(20.0 / 1200), 512)) << "the phase reading is 20 cents off the estimate";
  // Once forgotten, the next window only becomes the stored one, as at the very start.
  r->forget();
  EXPECT_FALSE(s.next(*r, 440, 512));
  EXPECT_TRUE(s.next(*r, 440, 512));
}

TEST(PhaseRefiner, InvalidEstimateLeavesThePreviousWindowInPlace) {
  auto r = PhaseRefiner::make(kWindow);
  ASSERT_TRUE(r);
  ToneStream s{zvtest::sine(440)};
  s.next(*r, 440, 512);
  EXPECT_FALSE(s.next(*r, 0, 512));
  EXPECT_FALSE(s.next(*r, std::nan(""), 512));
  // A zero sample rate is refused like the two estimates before it.
  EXPECT_FALSE(s.next(*r, 440, 512, 0));
  // The last usable window ended 4 × 512 samples ago: still within one window.
  const auto f = s.next(*r, 440, 512);
  ASSERT_TRUE(f.has_value());
  EXPECT_NEAR(centsOff(*f, 440), 0.0, 0.01);
}

TEST(PhaseRefiner, HarmonicsOutsideTheUsableBinsGiveNoRefinement) {
  auto r = PhaseRefiner::make(kWindow);
  ASSERT_TRUE(r);
  ToneStream s{zvtest::sine(10)};  // bin 0.85: next to DC
  s.next(*r, 10, 512);
  EXPECT_FALSE(s.next(*r, 10, 512));
}

}  // namespace
