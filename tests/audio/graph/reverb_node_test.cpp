// The reverb insert on a manually stepped engine: player → reverb → mixer.

#include <gtest/gtest.h>

#include <cmath>
#include <random>

#include "audio/graph/reverb_node.h"
#include "tests/audio/graph/engine_fixture.h"
#include "tests/audio/signal_measure.h"

namespace audio::testing {
namespace {

constexpr double kRate = 48000;

// Preset and mix are set before start; the player feeds the reverb in mono and the reverb feeds
// the mixer in stereo.
struct ReverbChain {
  explicit ReverbChain(ReverbNode::Preset preset, float mixPercent) {
    reverb->loadFactoryPreset(preset);
    reverb->setWetDryMix(mixPercent);
    EXPECT_TRUE(e.engine->start());
    e.engine->attach(player);
    e.engine->attach(reverb);
    e.engine->connect(*player, *reverb, AudioFormat::mono(kRate));
    e.engine->connect(*reverb, e.engine->mainMixerNode(), AudioFormat::stereo(kRate));
    player->play();
  }
  // Declared first, so the engine exists before the player and reverb members are initialized.
  ManualEngine e;
  std::shared_ptr<PlayerNode> player = std::make_shared<PlayerNode>();
  std::shared_ptr<ReverbNode> reverb = std::make_shared<ReverbNode>();
};

// A unit impulse followed by `length − 1` zeros.
std::vector<float> impulse(size_t length) {
  std::vector<float> x(length, 0.0f);
  x[0] = 1.0f;
  return x;
}

TEST(ReverbNode, DryOnlyIsTheInputAndPartialMixScalesTheDirectSound) {
  std::mt19937 rng(7);
  std::uniform_real_distribution<float> noise(-0.5f, 0.5f);
  std::vector<float> input(4000);
  for (auto& v : input) v = noise(rng);

  // At a 0 % mix the output must equal the input exactly on both channels.
  ReverbChain dry(ReverbNode::Preset::MediumRoom, 0);
  dry.player->scheduleBuffer(makeBuffer(input));
  dry.e.step(4096);
  ASSERT_GE(dry.e.left.size(), input.size());
  for (size_t i = 0; i < input.size(); ++i) {
    ASSERT_EQ(dry.e.left[i], input[i]) << i;
    ASSERT_EQ(dry.e.right[i], input[i]) << i;
  }

  // At 18 % the direct sound is 82 %; the first echo comes a comb delay later.
  ReverbChain mixed(ReverbNode::Preset::MediumRoom, 18);
  mixed.player->scheduleBuffer(makeBuffer(impulse(1)));
  mixed.e.step(512);
  // 100 − 18 = 82 %, so the impulse's direct sound is 0.82.
  EXPECT_FLOAT_EQ(mixed.e.left[0], 0.82f);
  EXPECT_FLOAT_EQ(mixed.e.left[1], 0.0f);
}

TEST(ReverbNode, ImpulseLeavesAStereoTailThatDiesAway) {
  ReverbChain wet(ReverbNode::Preset::MediumRoom, 100);
  wet.player->scheduleBuffer(makeBuffer(impulse(1)));
  // Eight seconds of output from a single impulse.
  wet.e.step(static_cast<uint32_t>(8 * kRate));
  const auto& l = wet.e.left;
  // Quarter-second windows; over the first two seconds each must be quieter than the one before.
  const size_t quarter = static_cast<size_t>(kRate / 4);
  double previous = rms(l, 0, quarter);
  EXPECT_GT(previous, 1e-3);
  for (size_t start = quarter; start < 2 * static_cast<size_t>(kRate); start += quarter) {
    const double level = rms(l, start, start + quarter);
    EXPECT_LT(level, previous) << "window at " << start;
    previous = level;
  }
  // No NaN or infinity anywhere in the tail.
  EXPECT_TRUE(std::all_of(l.begin(), l.end(), [](float x) { return std::isfinite(x); }));
  // The final second must have decayed below 1e-6 RMS.
  EXPECT_LT(rms(l, 7 * static_cast<size_t>(kRate), l.size()), 1e-6);
  EXPECT_NE(wet.e.left, wet.e.right);  // the two banks are detuned
}

TEST(ReverbNode, LargerPresetsRingLonger) {
  // Listed in the order their tails must grow.
  const ReverbNode::Preset ordered[] = {ReverbNode::Preset::SmallRoom, ReverbNode::Preset::MediumRoom,
                                        ReverbNode::Preset::LargeHall, ReverbNode::Preset::Cathedral};
  // Starts at 0, so the first preset only needs a nonzero tail.
  double previous = 0;
  for (const auto preset : ordered) {
    ReverbChain chain(preset, 100);
    chain.player->scheduleBuffer(makeBuffer(impulse(1)));
    chain.e.step(static_cast<uint32_t>(2 * kRate));
    // RMS from one second to two seconds after the impulse must grow with each preset in turn.
    const double late = rms(chain.e.left, static_cast<size_t>(kRate), chain.e.left.size());
    EXPECT_GT(late, previous) << static_cast<int>(preset);
    previous = late;
  }
}

}  // namespace
}  // namespace audio::testing
