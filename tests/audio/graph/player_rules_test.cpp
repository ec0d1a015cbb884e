// The player rules, checked sample by sample on a manually stepped device.

#include <gtest/gtest.h>

#include <cmath>

#include "tests/audio/graph/engine_fixture.h"

namespace audio::testing {
namespace {

constexpr double kRate = 48000;

// Host time of `frame` on the manual device, shifted by `extraSeconds`.
AudioTime hostTimeOfFrame(const ManualEngine& e, int64_t frame, double extraSeconds = 0) {
  return AudioTime::fromHost(platform::HostClock::offset(e.device->hostTimeForFrame(frame), extraSeconds));
}

// Each test starts with the engine running and the player playing, with frames 0 to 255 already
// rendered.
class PlayerRules : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(e.engine->start());
    player = e.addPlayer();
    player->play();
    e.step(256);
  }
  ManualEngine e;
  std::shared_ptr<PlayerNode> player;
};

TEST_F(PlayerRules, TimedItemsStartOnTheirExactFrame) {
  // Frames on, just before and just after block boundaries; host times carry
  // a few microseconds that must round to the same frame.
  const int64_t targets[] = {300, 511, 512, 513, 1000, 2047};
  // 3e-6 s is 0.144 of a frame at 48 kHz, which must round down to the intended frame.
  for (const int64_t frame : targets) player->scheduleBuffer(makeBuffer({1.0f}), hostTimeOfFrame(e, frame, 3e-6));
  // 256 + 2816 = 3072 frames rendered, covering the last target, 2047.
  e.step(2816);
  std::vector<size_t> loud;
  for (size_t i = 0; i < e.left.size(); ++i) {
    if (e.left[i] != 0.0f) loud.push_back(i);
  }
  EXPECT_EQ(loud, (std::vector<size_t>{300, 511, 512, 513, 1000, 2047}));
  EXPECT_EQ(e.left, e.right);  // a mono player feeds both channels
}

TEST_F(PlayerRules, OverlappingItemsAreMixed) {
  // Two 100-frame items at 1000 and 1050; they overlap on frames 1050 to 1099.
  player->scheduleBuffer(makeBuffer(std::vector<float>(100, 0.25f)), hostTimeOfFrame(e, 1000));
  player->scheduleBuffer(makeBuffer(std::vector<float>(100, 0.25f)), hostTimeOfFrame(e, 1050));
  e.step(2048);
  // 1049 holds the first item only, 1050 to 1099 the sum, 1100 to 1149 the second only, and 1150
  // silence.
  EXPECT_FLOAT_EQ(e.left[1049], 0.25f);
  EXPECT_FLOAT_EQ(e.left[1050], 0.5f);
  EXPECT_FLOAT_EQ(e.left[1099], 0.5f);
  EXPECT_FLOAT_EQ(e.left[1100], 0.25f);
  EXPECT_FLOAT_EQ(e.left[1150], 0.0f);
}

TEST_F(PlayerRules, LateItemPlaysItsTailAndWhollyPastItemIsDropped) {
  e.step(2048 - 256);  // the next block starts at frame 2048
  std::vector<float> ramp(300);
  for (size_t i = 0; i < ramp.size(); ++i) ramp[i] = static_cast<float>(i + 1) / 1000.0f;
  // Frame 1900 is 148 frames before the next block at 2048. The item starts mid-buffer at
  // ramp[148] and its remaining 152 frames end at 2048 + 151.
  player->scheduleBuffer(makeBuffer(ramp), hostTimeOfFrame(e, 1900));
  // Frames 1000 to 1099 all lie before 2048, so this item is dropped; frame 2048 + 152 shows it
  // never plays.
  player->scheduleBuffer(makeBuffer(std::vector<float>(100, 0.9f)), hostTimeOfFrame(e, 1000));
  e.step(512);
  EXPECT_FLOAT_EQ(e.left[2048], ramp[148]);  // the first 148 frames were already past
  EXPECT_FLOAT_EQ(e.left[2048 + 151], ramp[299]);
  EXPECT_FLOAT_EQ(e.left[2048 + 152], 0.0f);
}

TEST_F(PlayerRules, UntimedItemsFollowEachOtherAndLoopsRepeat) {
  auto looping = e.addPlayer();
  player->scheduleBuffer(makeBuffer(std::vector<float>(100, 0.1f)));
  player->scheduleBuffer(makeBuffer(std::vector<float>(50, 0.2f)));
  // A looping three-frame buffer gives an impulse every third frame.
  looping->scheduleBuffer(makeBuffer({0.5f, 0.0f, 0.0f}), std::nullopt, true);
  looping->scheduleBuffer(makeBuffer({0.7f}));  // never reached: the loop goes on
  looping->play();
  // The fixture's 256 frames plus 512 give the 768 frames checked below.
  e.step(512);
  // Both start with the next block (frame 256); the chain has no gap.
  for (size_t i = 0; i < 768; ++i) {
    // The first item covers frames 256 to 355, the second 356 to 405, with silence after.
    const float chain = i < 256 ? 0.0f : i < 356 ? 0.1f : i < 406 ? 0.2f : 0.0f;
    const float loop = i >= 256 && (i - 256) % 3 == 0 ? 0.5f : 0.0f;
    ASSERT_FLOAT_EQ(e.left[i], chain + loop) << i;
  }
}

TEST_F(PlayerRules, StopDropsPendingAndSoundingItems) {
  // A 1000-frame item from frame 300, still sounding when stop is called, and a pending one at
  // 5000.
  player->scheduleBuffer(makeBuffer(std::vector<float>(1000, 0.3f)), hostTimeOfFrame(e, 300));
  player->scheduleBuffer(makeBuffer({1.0f}), hostTimeOfFrame(e, 5000));
  // Frames 256 to 511 render, so the first item is sounding from 300.
  e.step(256);
  player->stop();
  EXPECT_FALSE(player->isPlaying());
  player->play();
  // A new play() after stop must not revive either item.
  e.step(6000);
  EXPECT_FLOAT_EQ(e.left[400], 0.3f);
  // Silence from 512 on covers the rest of the first item and the whole item at 5000.
  for (size_t i = 512; i < e.left.size(); ++i) ASSERT_EQ(e.left[i], 0.0f) << i;
}

TEST_F(PlayerRules, EngineStopStopsEveryPlayer) {
  player->scheduleBuffer(makeBuffer({1.0f}), hostTimeOfFrame(e, 3000));
  e.engine->stop();
  EXPECT_FALSE(player->isPlaying());
  // Stopping the engine also clears the player's last render time.
  EXPECT_FALSE(player->lastRenderTime());
  ASSERT_TRUE(e.engine->start());
  player->play();
  e.step(4096);
  // The impulse scheduled for frame 3000 before the stop never plays.
  EXPECT_TRUE(onsets(e.left).empty());
}

TEST_F(PlayerRules, PlayerTimeStartsAtTheNextCycle) {
  auto late = e.addPlayer();
  e.step(256);  // frames 0..511 rendered, the last cycle began at 256
  // A player that has not been played has no player time yet.
  EXPECT_FALSE(late->playerTimeForNodeTime(*late->lastRenderTime()));
  late->play();
  // Right after play(), the last render time is the start of the last cycle, 256.
  const auto render = late->lastRenderTime();
  ASSERT_TRUE(render);
  EXPECT_EQ(render->sampleTime, 256);
  // Player time 0 is the next cycle at 512, so node time 256 maps to 256 − 512 = −256.
  EXPECT_EQ(late->playerTimeForNodeTime(*render)->sampleTime, 256 - 512);
  e.step(256);
  const auto now = late->lastRenderTime();
  // After the step, the cycle at 512 is player time 0.
  EXPECT_EQ(late->playerTimeForNodeTime(*now)->sampleTime, 0);
  const auto back = late->nodeTimeForPlayerTime(AudioTime::fromSample(4800, kRate));
  // Converting back adds the 512-frame start: 512 + 4800.
  EXPECT_EQ(back->sampleTime, 512 + 4800);
  EXPECT_NEAR(static_cast<double>(back->hostTime), static_cast<double>(e.device->hostTimeForFrame(512 + 4800)), 1.0);
  // Played before the first render, a player's timeline begins with frame 0.
  EXPECT_EQ(player->playerTimeForNodeTime(*now)->sampleTime, 512);
}

TEST_F(PlayerRules, VolumeAppliesAtTheMixerInput) {
  player->setVolume(0.5f);
  player->scheduleBuffer(makeBuffer({0.8f}), hostTimeOfFrame(e, 600));
  e.step(512);
  // Volume 0.5 times the sample 0.8 gives 0.4.
  EXPECT_FLOAT_EQ(e.left[600], 0.4f);
}

TEST_F(PlayerRules, TheOldestVoiceGivesWayWhenAllAreBusy) {
  const size_t extra = 3;
  // kMaxVoices + 3 items, each 2000 frames long, starting one frame apart from frame 1000.
  for (size_t i = 0; i < PlayerNode::kMaxVoices + extra; ++i) {
    player->scheduleBuffer(makeBuffer(std::vector<float>(2000, 0.01f)), hostTimeOfFrame(e, 1000 + i));
  }
  e.step(2048);
  // At this frame every item has started, but only kMaxVoices are sounding, so the mix is 0.01 per
  // voice.
  EXPECT_NEAR(e.left[1000 + PlayerNode::kMaxVoices + extra], 0.01f * PlayerNode::kMaxVoices, 1e-5);
}

TEST(EngineGraph, RefusesBadConnections) {
  ManualEngine e;
  auto a = std::make_shared<PlayerNode>();
  auto mixer = std::make_shared<MixerNode>();
  // `a` is not attached yet, so connecting it throws.
  EXPECT_THROW(e.engine->connect(*a, e.engine->mainMixerNode(), AudioFormat::mono(kRate)), GraphError);
  e.engine->attach(a);
  e.engine->attach(mixer);
  EXPECT_THROW(e.engine->connect(*a, *mixer, AudioFormat{}), GraphError);
  // A player has no input bus.
  EXPECT_THROW(e.engine->connect(*mixer, *a, AudioFormat::mono(kRate)), GraphError);  // a player takes no input
  e.engine->connect(*mixer, e.engine->mainMixerNode(), AudioFormat::stereo(kRate));
  // Connecting the main mixer into a mixer that already feeds it would form a cycle.
  EXPECT_THROW(e.engine->connect(e.engine->mainMixerNode(), *mixer, AudioFormat::stereo(kRate)), GraphError);
}

TEST(EngineGraph, DisconnectedPlayerFallsSilentWhileRunning) {
  ManualEngine e;
  ASSERT_TRUE(e.engine->start());
  auto p = e.addPlayer();
  p->scheduleBuffer(makeBuffer(std::vector<float>(4096, 0.5f)));
  p->play();
  e.step(512);
  // Disconnected halfway through a 4096-frame item while the engine runs.
  e.engine->disconnectNodeOutput(*p);
  e.step(512);
  EXPECT_FLOAT_EQ(e.left[300], 0.5f);
  EXPECT_FLOAT_EQ(e.left[700], 0.0f);
  // The output node keeps the engine's sample rate after the disconnect.
  EXPECT_EQ(e.engine->outputNode().inputFormat(0).sampleRate, kRate);
}

}  // namespace
}  // namespace audio::testing

namespace audio::testing {
namespace {

// A device whose clock jumps: from cycle `jumpAt` on, every cycle's host time
// is `jumpNs` later than its frames say (a server clock that was re-anchored).
class JumpingClockDevice : public DeviceBackend {
 public:
  // `jumpAt` is a frame count, and `jumpNs` is added to the host time of every cycle from that
  // frame on.
  JumpingClockDevice(int64_t jumpAt, int64_t jumpNs) : jumpAt_(jumpAt), jumpNs_(jumpNs) {}
  std::string name() const override { return "jumping"; }
  DeviceInfo probe() override { return {true, "jumping", 48000, 2, 0, 256}; }
  // Only stores the callback; rendering happens solely when the test calls step.
  bool start(const StreamConfig&, DeviceCallback& callback, std::string*) override {
    callback_ = &callback;
    return true;
  }
  void stop() override { callback_ = nullptr; }
  // Renders one 256-frame cycle stamped at 1e9 ns plus frames_ / 48000 s, adding the jump once
  // frames_ reaches jumpAt_. The left channel is appended to `left`.
  void step(std::vector<float>& left) {
    float* ch[2] = {l_, r_};
    HostTime h = platform::HostClock::offset(1'000'000'000, frames_ / 48000.0);
    if (frames_ >= jumpAt_) h += static_cast<HostTime>(jumpNs_);
    callback_->render(h, ch, 2, 256);
    left.insert(left.end(), l_, l_ + 256);
    frames_ += 256;
  }
  // The host time a frame would have had if the clock had never jumped.
  HostTime lineBeforeJump(int64_t frame) const { return platform::HostClock::offset(1'000'000'000, frame / 48000.0); }

 private:
  int64_t jumpAt_, jumpNs_;
  int64_t frames_ = 0;
  DeviceCallback* callback_ = nullptr;
  float l_[256], r_[256];
};

TEST(PlayerClock, AnItemKeepsItsFrameWhenTheDeviceClockJumps) {
  // The jump starts with the fourth cycle, at frame 768. 5,333,333 ns is about 256 frames at 48
  // kHz (256 / 48000 s).
  auto device = std::make_shared<JumpingClockDevice>(768, 5'333'333);
  AudioEngine engine(device);
  ASSERT_TRUE(engine.start());
  auto p = std::make_shared<PlayerNode>();
  engine.attach(p);
  engine.connect(*p, engine.mainMixerNode(), AudioFormat::mono(48000));
  p->play();
  std::vector<float> left;
  // Three cycles render frames 0 to 767, all before the jump.
  for (int i = 0; i < 3; ++i) device->step(left);
  // Scheduled at frame 3000 by the clock of the last cycle before the jump;
  // the player takes it with the first cycle after it.
  p->scheduleBuffer(makeBuffer({1.0f}), AudioTime::fromHost(device->lineBeforeJump(3000)));
  // Thirteen more cycles, 4096 frames in total, which passes frame 3000.
  for (int i = 0; i < 13; ++i) device->step(left);
  // The impulse lands on frame 3000 even though host times after the jump are shifted.
  EXPECT_EQ(onsets(left), std::vector<size_t>{3000});
}

}  // namespace
}  // namespace audio::testing
