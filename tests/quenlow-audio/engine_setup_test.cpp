// The session rules, the engine graph, and starting and stopping the engine.

#include <gtest/gtest.h>

#include "audio/graph/reverb_node.h"
#include "audio/graph/sampler_node.h"
#include "audio/graph/time_pitch_node.h"
#include "tests/quenlow-audio/module_rig.h"

namespace zvtest {
namespace {

using audio::AudioFormat;
using audio::SessionCategory;
using audio::SessionMode;

TEST(Session, ConfigurationIsSkippedWhenCategoryAndModeMatch) {
  ModuleRig rig;
  // `s.calls` counts every call the module makes on the fake session; the checks below compare it
  // before and after each `configureSession`.
  auto& m = rig.module->core();
  auto& s = rig.session;
  EXPECT_EQ(s.category(), SessionCategory::Playback);  // set up for output at creation
  EXPECT_EQ(s.options(), 1u);
  EXPECT_DOUBLE_EQ(s.preferredIOBufferDuration(), 0.005);
  EXPECT_TRUE(s.isActive());

  const int before = s.calls;
  m.configureSession(false);
  EXPECT_EQ(s.calls, before);

  // Same category and mode, other options: still skipped.
  s.setCategory(SessionCategory::Playback, SessionMode::Default, 41);
  const int afterOptions = s.calls;
  m.configureSession(false);
  EXPECT_EQ(s.calls, afterOptions);

  // Measurement mode is kept for input, and changes nothing while output-only.
  state(m).measurementMode = true;
  m.configureSession(false);
  EXPECT_EQ(s.calls, afterOptions);
  // Asking for input switches to PlayAndRecord in Measurement mode, keeps the options 41 set
  // above, and takes exactly three session calls.
  m.configureSession(true);
  EXPECT_EQ(s.category(), SessionCategory::PlayAndRecord);
  EXPECT_EQ(s.mode(), SessionMode::Measurement);
  EXPECT_EQ(s.options(), 41u);
  EXPECT_EQ(s.calls, afterOptions + 3);
}

TEST(Session, ConfiguredEvenWhenEveryCallFails) {
  ModuleRig rig;
  auto& m = rig.module->core();
  // Every session call fails, yet `sessionConfigured` still ends true.
  rig.session.fail = true;
  state(m).sessionConfigured = false;
  m.configureSession(true);
  EXPECT_TRUE(state(m).sessionConfigured);
}

TEST(Session, MeasurementModeFromJavaScriptReconfiguresOnChangeOnly) {
  ModuleRig rig;
  // The flag is set by a task posted to the state queue, so it changes only once `runState` has
  // run it.
  rig.call("setMeasurementMode", {true});
  EXPECT_FALSE(state(rig.module->core()).measurementMode);  // posted, not yet run
  rig.runState();
  EXPECT_TRUE(state(rig.module->core()).measurementMode);
}

TEST(EngineGraph, EveryNodeInItsPlace) {
  ModuleRig rig(48000);
  auto& core = rig.module->core();
  const EngineNodes& m = core.nodes();
  auto& e = core.engine();
  EXPECT_EQ(core.engineRate(), 48000);
  EXPECT_FALSE(e.isRunning());
  // All eight single-sample players are attached and connected mono at the engine rate.
  for (const auto& p : {m.player, m.bellPlayer, m.voicePlayer, m.kickPlayer, m.snarePlayer, m.hatPlayer, m.cymbalPlayer,
                        m.keepAlivePlayer}) {
    EXPECT_TRUE(p->isAttached());
    EXPECT_EQ(e.outputConnectionFormat(*p), AudioFormat::mono(48000));
  }
  // The piano and its reverb are connected in stereo.
  EXPECT_EQ(e.outputConnectionFormat(*m.piano), AudioFormat::stereo(48000));
  EXPECT_EQ(e.outputConnectionFormat(*m.pianoReverb), AudioFormat::stereo(48000));
  for (const auto* n : {static_cast<audio::AudioNode*>(m.playerA.get()), static_cast<audio::AudioNode*>(m.playerB.get()),
                        static_cast<audio::AudioNode*>(m.timePitchA.get()), static_cast<audio::AudioNode*>(m.timePitchB.get())}) {
    EXPECT_TRUE(n->isAttached());
    // The A/B players and their time-pitch nodes are attached, but have no output connection yet,
    // so there is no format.
    EXPECT_FALSE(e.outputConnectionFormat(*n));
  }
}

TEST(EngineGraph, NoDeviceMeansTheDefaultRateAndNoStart) {
  ModuleRig rig(0);
  // With no device, rate 0, the engine falls back to 44100 and cannot be started. The click
  // buffer's length is derived from that fallback rate.
  EXPECT_EQ(rig.module->core().engineRate(), 44100);
  EXPECT_FALSE(rig.module->core().ensureEngineStarted());
  EXPECT_EQ(soundsState(rig.module->metronome()).clickNormal.value()->frameLength(), 1411u);
}

TEST(EngineLife, StartsOnDemandAndStopsOnlyWhenIdle) {
  ModuleRig rig;
  auto& m = rig.module->core();
  bool& pianoLoaded = state(rig.module->piano()).pianoLoaded;
  pianoLoaded = true;
  // Starting the engine clears `pianoLoaded`; a second call on a running engine leaves it set.
  ASSERT_TRUE(m.ensureEngineStarted());
  EXPECT_FALSE(pianoLoaded);
  pianoLoaded = true;
  EXPECT_TRUE(m.ensureEngineStarted());  // already running: nothing changes
  EXPECT_TRUE(pianoLoaded);

  using Flag = std::function<void(QuenlowAudioModule&, bool)>;
  const std::vector<std::pair<const char*, Flag>> flags = {
      {"metronome", [](auto& x, bool v) { state(x.metronome()).metronomeRunning = v; }},
      {"tuner", [](auto& x, bool v) { state(x.tuner()).tunerRunning = v; }},
      {"recording", [](auto& x, bool v) { state(x.recorder()).recording = v; }},
      {"calibrating", [](auto& x, bool v) { state(x.calibration()).calibrating = v; }},
      {"transport", [](auto& x, bool v) { state(x.transport()).transportPlaying = v; }},
      {"piano", [](auto& x, bool v) { state(x.piano()).pianoActive = v; }},
  };
  // Each of the six flags alone keeps the engine running through `stopEngineIfIdle`; each flag is
  // cleared again so the next row tests only its own.
  for (const auto& [name, set] : flags) {
    set(*rig.module, true);
    m.stopEngineIfIdle();
    EXPECT_TRUE(m.engine().isRunning()) << name;
    set(*rig.module, false);
  }
  // A playing keep-alive player does not count as activity, so with every flag cleared the engine
  // stops.
  m.nodes().keepAlivePlayer->play();
  m.stopEngineIfIdle();
  EXPECT_FALSE(m.engine().isRunning());
}

}  // namespace
}  // namespace zvtest
