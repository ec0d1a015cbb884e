// A source's volume where its signal is mixed: through the effects between
// the source and the mixer, times a sub-mixer's own volume, never twice.

#include <gtest/gtest.h>

#include <cmath>
#include <functional>

#include "audio/graph/reverb_node.h"
#include "audio/graph/time_pitch_node.h"
#include "tests/audio/graph/engine_fixture.h"
#include "tests/audio/signal_measure.h"

namespace audio::testing {
namespace {

// Used for every format in the chain and for the tone's sample positions.
constexpr double kRate = 48000;

// The node kinds that chainLevel can insert between the player and the main mixer, in the given
// order.
enum class Stage { TimePitch, Reverb, SubMixer };

// player → stages → main mixer, a 330 Hz tone playing; answers the output's
// RMS over both channels once every stage has settled.
double chainLevel(const std::vector<Stage>& stages, float playerVolume, float subMixerVolume = 1.0f) {
  // A fresh engine per call, so each measurement starts from silence and untouched effect state.
  ManualEngine e{kRate};
  EXPECT_TRUE(e.engine->start());
  auto player = std::make_shared<PlayerNode>();
  e.engine->attach(player);
  // Always the node that the next stage, or finally the main mixer, is connected from.
  AudioNode* upstream = player.get();
  AudioFormat format = AudioFormat::mono(kRate);
  std::vector<std::shared_ptr<AudioNode>> nodes;
  for (const Stage s : stages) {
    std::shared_ptr<AudioNode> node;
    if (s == Stage::TimePitch) node = std::make_shared<TimePitchNode>();
    if (s == Stage::Reverb) node = std::make_shared<ReverbNode>();
    if (s == Stage::SubMixer) {
      node = std::make_shared<MixerNode>();
      // The volume is set on the sub-mixer itself, so a row's gain is its product with the player
      // volume.
      node->setVolume(subMixerVolume);
    }
    e.engine->attach(node);
    e.engine->connect(*upstream, *node, format);
    upstream = node.get();
    // Only the player's own connection is mono; every connection after the first stage is stereo.
    format = AudioFormat::stereo(kRate);
    nodes.push_back(std::move(node));
  }
  e.engine->connect(*upstream, e.engine->mainMixerNode(), format);
  // One second of 330 Hz at amplitude 0.5, looped by scheduleBuffer below.
  std::vector<float> tone(static_cast<size_t>(kRate));
  for (size_t i = 0; i < tone.size(); ++i) tone[i] = 0.5f * static_cast<float>(std::sin(2 * M_PI * 330 * i / kRate));
  player->setVolume(playerVolume);
  player->scheduleBuffer(makeBuffer(tone), std::nullopt, true);
  player->play();
  // Renders 0.6 s; samples before 0.3 s are skipped while effect tails and latency settle.
  e.step(static_cast<uint32_t>(0.6 * kRate));
  const auto settled = static_cast<size_t>(0.3 * kRate);
  // hypot divided by √2 gives sqrt((L² + R²) / 2), the RMS taken over both channels together.
  return std::hypot(rms(e.left, settled, e.left.size()), rms(e.right, settled, e.right.size())) / std::sqrt(2.0);
}

TEST(MixingVolume, HoldsThroughEffectsAndMultipliesWithASubMixer) {
  struct Row {
    const char* name;
    std::vector<Stage> stages;
    float playerVolume, subMixerVolume;
    double gain;
  };
  using enum Stage;
  const std::vector<Row> rows = {
      {"direct", {}, 0.5f, 1, 0.5},
      {"time-pitch", {TimePitch}, 0.5f, 1, 0.5},
      {"time-pitch, silent", {TimePitch}, 0.0f, 1, 0.0},
      {"reverb", {Reverb}, 0.5f, 1, 0.5},
      {"time-pitch and reverb", {TimePitch, Reverb}, 0.5f, 1, 0.5},
      {"sub-mixer", {SubMixer}, 0.5f, 0.5f, 0.25},
      {"time-pitch into a sub-mixer", {TimePitch, SubMixer}, 0.5f, 1, 0.5},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    // Reference level at player volume 1 and sub-mixer volume 1, so the ratio isolates the
    // volumes. In the sub-mixer row 0.5 × 0.5 gives 0.25.
    const double full = chainLevel(r.stages, 1.0f);
    // Guards the ratio: a chain that passes no signal would make it meaningless.
    ASSERT_GT(full, 0.1);
    EXPECT_NEAR(chainLevel(r.stages, r.playerVolume, r.subMixerVolume) / full, r.gain, 1e-5);
  }
}

}  // namespace
}  // namespace audio::testing
