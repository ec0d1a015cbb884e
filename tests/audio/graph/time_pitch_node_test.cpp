// player → time-pitch → main mixer on a manually stepped engine.

#include <gtest/gtest.h>

#include <cmath>
#include <random>

#include "audio/graph/time_pitch_node.h"
#include "tests/audio/graph/engine_fixture.h"
#include "tests/audio/signal_measure.h"

namespace audio::testing {
namespace {

// Feeds seeded noise from a player through a time-pitch node into the main mixer on a hand-stepped
// engine, then compares the rendered left channel with that input. At rate 1 the output must match
// the input within two samples of lag and a small relative residual, with both channels equal. At
// rate 0.5, after a reset, a half-second burst must fill about a second and be followed by near
// silence.
constexpr double kRate = 48000;

struct StretchChain {
  StretchChain() {
    EXPECT_TRUE(e.engine->start());
    e.engine->attach(player);
    e.engine->attach(timePitch);
    e.engine->connect(*player, *timePitch, AudioFormat::mono(kRate));
    e.engine->connect(*timePitch, e.engine->mainMixerNode(), AudioFormat::stereo(kRate));
    player->play();
  }
  ManualEngine e{kRate};
  std::shared_ptr<PlayerNode> player = std::make_shared<PlayerNode>();
  std::shared_ptr<TimePitchNode> timePitch = std::make_shared<TimePitchNode>();
};

std::vector<float> noise(size_t length) {
  // The fixed seed 3 keeps the noise, and so every measured value, the same from run to run.
  std::mt19937 rng(3);
  std::uniform_real_distribution<float> d(-0.3f, 0.3f);
  std::vector<float> x(length);
  for (auto& v : x) v = d(rng);
  return x;
}

// The lag in [0, maxLag] that best lines `out` up with `in`, and the residual
// relative to the input's level at that lag.
std::pair<size_t, double> bestLag(const std::vector<float>& in, const std::vector<float>& out, size_t from,
                                  size_t to, size_t maxLag) {
  size_t best = 0;
  double bestError = INFINITY;
  // Tries each lag from 0 to maxLag inclusive. `out` must hold at least to + maxLag samples;
  // callers make sure of this by rendering more than the input length.
  for (size_t lag = 0; lag <= maxLag; ++lag) {
    double error = 0, level = 0;
    for (size_t i = from; i < to; ++i) {
      const double d = out[i + lag] - in[i];
      error += d * d;
      level += static_cast<double>(in[i]) * in[i];
    }
    // Dividing by the input's energy makes the residual relative: a result of 0.1 means the
    // mismatch rms is 10% of the input rms. A tie keeps the earlier, smaller lag, because only a
    // strictly lower ratio replaces it.
    if (error / level < bestError) {
      bestError = error / level;
      best = lag;
    }
  }
  return {best, std::sqrt(bestError)};
}

TEST(TimePitchNode, AtRateOneThePlayerComesThroughInTime) {
  StretchChain chain;
  const auto input = noise(static_cast<size_t>(kRate));
  chain.player->scheduleBuffer(makeBuffer(input));
  chain.e.step(static_cast<uint32_t>(1.2 * kRate));
  // Leaves out 4800 samples (0.1 s) at each end of the one-second input and searches lags up to 8.
  const auto [lag, residual] = bestLag(input, chain.e.left, 4800, input.size() - 4800, 8);
  EXPECT_LE(lag, 2u);
  EXPECT_LT(residual, 0.1);
  EXPECT_EQ(chain.e.left, chain.e.right);  // the mono connection feeds both sides
}

TEST(TimePitchNode, SlowerRateStretchesAndResetStartsOver) {
  StretchChain chain;
  chain.timePitch->setRate(0.5f);
  chain.timePitch->reset();
  const size_t burst = static_cast<size_t>(0.5 * kRate);
  chain.player->scheduleBuffer(makeBuffer(noise(burst)));
  chain.e.step(static_cast<uint32_t>(2.0 * kRate));
  const auto& out = chain.e.left;
  // Half a second of input plays for about a second.
  EXPECT_GT(rms(out, static_cast<size_t>(0.1 * kRate), static_cast<size_t>(0.9 * kRate)), 0.05);
  // The stretched burst lasts about a second, so from 1.15 s on the output must be close to
  // silent.
  EXPECT_LT(rms(out, static_cast<size_t>(1.15 * kRate), static_cast<size_t>(2.0 * kRate)), 1e-3);
}

}  // namespace
}  // namespace audio::testing
