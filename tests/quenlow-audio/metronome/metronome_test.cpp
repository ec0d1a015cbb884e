// The metronome clock on virtual time: tick positions, accents, bell, tempo
// trainers, configure, start and stop, and the "onBeat" events.

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "tests/quenlow-audio/module_rig.h"

namespace zvtest {
namespace {

constexpr float kNormal = 0.88f, kAccent = 0.94f, kStrong = 1.0f, kSub = 0.44f;

// Every configure call made through this helper loads an impulse sample at the rig's rate, so each
// tick shows up as one impulse whose value is the click level. Without it, the configure would
// fall back to the synthesized clicks.
nm::Object config(nm::Object keys, double rate) {
  keys.emplace_back("soundPath", writeImpulseWav(rate));
  return keys;
}

// Construction configures the metronome and runs the state queue, so the settings are in place
// before the test reads them. Starting is a separate step, so a test can set trainer fields first.
// keepOutput keeps the rendered samples in rig.output, which the bell test reads.
struct Metronome {
  explicit Metronome(nm::Object keys, double rate = 44100, bool keepOutput = false) : rig(rate, keepOutput) {
    rig.call("configure", {config(std::move(keys), rate)});
    rig.runState();
  }
  void start() {
    rig.call("start");
    rig.runState();
  }
  std::vector<int64_t> frames() const {
    std::vector<int64_t> out;
    for (const auto& i : rig.impulses) out.push_back(i.frame);
    return out;
  }
  std::vector<float> levels() const {
    std::vector<float> out;
    for (const auto& i : rig.impulses) out.push_back(i.value);
    return out;
  }
  ModuleRig rig;
};

TEST(MetronomeClock, IntervalTable) {
  struct Row {
    const char* name;
    nm::Object keys;
    double even, odd;
  };
  // At 120 bpm a beat is 44100·60/120 = 22050 samples. Denominator 8 halves it and tempo 50 %
  // doubles it. With subdivision 2 each tick is nominally 11025: swing 1 gives 1.5× and 0.5× of
  // that, swing 0.5 gives 1.25× and 0.75×. Subdivision 3 starts from 7350 (11025 and 3675). Swing
  // has no effect with subdivision 1.
  const std::vector<Row> rows = {
      {"120 4/4", {{"bpm", 120}}, 22050, 22050},
      {"6/8", {{"bpm", 120}, {"denominator", 8}}, 11025, 11025},
      {"tempo 50 %", {{"bpm", 120}, {"tempoPercent", 50}}, 44100, 44100},
      {"sub 2 swing 1", {{"bpm", 120}, {"subdivision", 2}, {"swing", 1}}, 16537.5, 5512.5},
      {"sub 2 swing 0.5", {{"bpm", 120}, {"subdivision", 2}, {"swing", 0.5}}, 13781.25, 8268.75},
      {"sub 3 swing 1", {{"bpm", 120}, {"subdivision", 3}, {"swing", 1}}, 11025, 3675},
      {"sub 1 swing 1", {{"bpm", 120}, {"swing", 1}}, 22050, 22050},
  };
  for (const auto& row : rows) {
    Metronome m(row.keys);
    // The argument is the tick index; 0 reads an even (on-beat) interval and 1 an odd (off-beat)
    // one.
    EXPECT_DOUBLE_EQ(m.rig.module->metronome().tickIntervalSamples(0), row.even) << row.name;
    EXPECT_DOUBLE_EQ(m.rig.module->metronome().tickIntervalSamples(1), row.odd) << row.name;
  }
}

TEST(MetronomeClock, TicksSoundOnTheirArithmeticFrames) {
  // Swung eighths at 120 bpm: 16537.5 then 5512.5 samples, halves rounded away from zero.
  Metronome m({{"bpm", 120}, {"subdivision", 2}, {"swing", 1}});
  m.start();
  m.rig.play(1200);
  const int64_t first = 5292;  // 120 ms on the click player's own timeline
  // Worked through: 5292 + 16537.5 = 21829.5 rounds to 21830, 5292 + 22050 = 27342, and 27342 +
  // 16537.5 = 43879.5 rounds to 43880.
  EXPECT_EQ(m.frames(), (std::vector<int64_t>{first, 21830, 27342, 43880, 49392}));
  EXPECT_EQ(m.levels(), (std::vector<float>{kNormal, kSub, kNormal, kSub, kNormal}));
}

TEST(MetronomeClock, AccentLevelsAndSilentBeats) {
  // At 240 bpm a beat is 11025 samples. Accent 3 plays strong, 0 is silent and 2 is accented, and
  // the fourth beat of the bar plays normal. So eight beats give only six impulses, and the second
  // impulse is beat 2.
  Metronome m({{"bpm", 240}, {"accentsEnabled", true}, {"accents", nm::Array{3, 0, 2}}});
  m.start();
  m.rig.play(2050);  // two bars at 4 beats of 11025 samples
  EXPECT_EQ(m.levels(), (std::vector<float>{kStrong, kAccent, kNormal, kStrong, kAccent, kNormal}));
  EXPECT_EQ(m.frames()[1], 5292 + 2 * 11025);
  // The silent beat still sends its "onBeat".
  EXPECT_EQ(m.rig.host->take("onBeat").size(), 8u);

  // Without accentsEnabled the accents array is ignored and every beat is normal. In 600 ms only
  // the ticks at 5292 and 16317 fit.
  Metronome plain({{"bpm", 240}, {"accents", nm::Array{3, 0, 2}}});
  plain.start();
  plain.rig.play(600);
  EXPECT_EQ(plain.levels(), (std::vector<float>{kNormal, kNormal}));
}

TEST(MetronomeClock, BellReplacesTheFirstDownbeatAfterAStep) {
  Metronome m({{"bpm", 240},
               {"beatsPerBar", 2},
               {"trainerMode", "step"},
               {"startBpm", 240},
               {"stepBpm", 10},
               {"everyBars", 1},
               {"rampTargetBpm", 300},
               {"bell", true}},
              44100, true);
  m.start();
  m.rig.play(650);
  // With two beats a bar and a one-bar step, the first bar ends after beats 0 and 1 at 240 bpm.
  // The next downbeat is therefore spaced at the old tempo.
  const auto& bell = *soundsState(m.rig.module->metronome()).bellBuffer;
  // Beat 0 and 1 at 240 bpm, then the bar's step to 250 bpm: its downbeat is the bell.
  const int64_t downbeat = 5292 + 2 * 11025;
  EXPECT_EQ(m.frames().front(), 5292);
  // The output is zero at the downbeat and, five frames in, equals the bell buffer. So the bell,
  // not the impulse sample, sounded there.
  EXPECT_EQ(m.rig.output[downbeat], 0.0f);
  EXPECT_FLOAT_EQ(m.rig.output[downbeat + 5], bell->channel(0)[5]);
  EXPECT_EQ(m.rig.module->metronome().currentBpm(), 250);
}

TEST(TempoTrainer, StepsToTheBoundAndTurnsWithLoop) {
  struct Row {
    const char* name;
    double start, target, step;
    bool loop;
    std::vector<std::pair<int, double>> barToBpm;
  };
  // The tempo moves 5 bpm every four bars (85 at bar 4, 90 at bar 8) and reaches 160 at bar 64.
  // Without loop it holds at the bound. With loop it turns back down and returns to 80 at bar 128.
  // A negative step still moves toward the target.
  const std::vector<Row> rows = {
      {"up", 80, 160, 5, false, {{3, 80}, {4, 85}, {8, 90}, {64, 160}, {100, 160}}},
      {"loop", 80, 160, 5, true, {{64, 160}, {68, 155}, {128, 80}, {132, 85}}},
      {"down", 160, 80, 5, false, {{4, 155}, {64, 80}, {80, 80}}},
      {"negative step", 80, 160, -5, false, {{4, 85}}},
  };
  for (const auto& row : rows) {
    Metronome m({{"bpm", row.start}, {"trainerMode", "step"}, {"startBpm", row.start}, {"stepBpm", row.step},
                 {"rampTargetBpm", row.target}, {"loop", row.loop}});
    // The state handle exposes the metronome's internal fields. The test sets them as a start
    // would, since this metronome never starts.
    const auto x = state(m.rig.module->metronome());
    x.bpmAtStart = row.start;
    x.trainerDir = row.start <= row.target ? 1 : -1;
    size_t next = 0;
    // Bars are fed in order, with one applyTrainer call each, as at successive bar ends.
    for (int bar = 1; next < row.barToBpm.size(); ++bar) {
      x.barsElapsed = bar;
      x.applyTrainer();
      if (bar == row.barToBpm[next].first) {
        EXPECT_DOUBLE_EQ(x.bpm.load(), row.barToBpm[next].second) << row.name << " bar " << bar;
        ++next;
      }
    }
  }
}

TEST(TempoTrainer, RampFollowsElapsedTimeAndClampsToAPlayableTempo) {
  Metronome m({{"trainerMode", "ramp"}, {"startBpm", 80}, {"rampTargetBpm", 160}, {"rampSeconds", 120}});
  const auto x = state(m.rig.module->metronome());
  x.bpmAtStart = 80;
  x.startTickSample = 1000;
  const auto at = [&](double seconds) {
    // Elapsed ramp time is nextTickSample − startTickSample at 44100 Hz. So 60 s of a 120 s ramp
    // from 80 to 160 gives the midpoint, 120.
    x.nextTickSample = 1000 + static_cast<int64_t>(seconds * 44100);
    x.applyTrainer();
    return x.bpm.load();
  };
  EXPECT_DOUBLE_EQ(at(60), 120);
  EXPECT_DOUBLE_EQ(at(500), 160);
  x.config.loop = true;
  // With loop, 180 s (60 s past the end of the ramp) lands on 120 again instead of holding at 160.
  EXPECT_DOUBLE_EQ(at(180), 120);
  // A maximum of 0 would stop the clock: the trained tempo stays at least 1.
  x.config.maxBpm = 0;
  EXPECT_DOUBLE_EQ(at(60), 1);
  x.config.maxBpm = 1e9;
  x.config.minBpm = 1e9;
  // Even when both bounds are far above it, the trained tempo is held at 400.
  EXPECT_DOUBLE_EQ(at(60), 400);
}

TEST(Configure, EveryCallSetsTheWholeConfiguration) {
  Metronome m({{"bpm", 90}, {"beatsPerBar", 7}, {"denominator", 8}, {"accentsEnabled", true}, {"subdivision", 3},
               {"swing", 0.4}, {"trainerMode", "step"}});
  // This call omits every other key, so each one falls back to its default. The soundPath added by
  // the helper on the first call is dropped as well.
  m.rig.call("configure", {nm::Object{{"bpm", 100}}});
  m.rig.runState();
  ::Metronome& x = m.rig.module->metronome();
  EXPECT_EQ(x.currentBpm(), 100);
  EXPECT_EQ(x.settings().beatsPerBar, 4);
  EXPECT_EQ(x.settings().denominator, 4);
  EXPECT_FALSE(x.settings().accentsEnabled);
  EXPECT_EQ(x.settings().subdivision, 1);
  EXPECT_EQ(x.settings().swing, 0);
  EXPECT_EQ(x.settings().trainerMode, "off");
  EXPECT_FALSE(soundsState(x).baseSample);  // back to the synthesized clicks
}

TEST(Configure, ClampsAndNonFiniteValues) {
  const double inf = std::numeric_limits<double>::infinity();
  // NaN and infinite values fall back to their defaults (120 bpm, 100 %, swing 0). Sizes clamp to
  // 64, subdivision to 1 and rampSeconds to 1, and an empty accents list becomes a single normal
  // beat. A non-number bpm is rejected with an error.
  Metronome m({{"bpm", std::nan("")},
               {"tempoPercent", inf},
               {"beatsPerBar", 1e6},
               {"denominator", 1e6},
               {"subdivision", -3},
               {"swing", -inf},
               {"rampSeconds", 0},
               {"accents", nm::Array{}}});
  ::Metronome& x = m.rig.module->metronome();
  EXPECT_EQ(x.currentBpm(), 120);
  EXPECT_EQ(x.settings().tempoPercent, 100);
  EXPECT_EQ(x.settings().beatsPerBar, 64);
  EXPECT_EQ(x.settings().denominator, 64);
  EXPECT_EQ(x.settings().subdivision, 1);
  EXPECT_EQ(x.settings().swing, 0);
  EXPECT_EQ(x.settings().rampSeconds, 1);
  EXPECT_EQ(x.settings().accents, std::vector<int64_t>{1});
  EXPECT_THROW(m.rig.call("configure", {nm::Object{{"bpm", "fast"}}}), nm::ArgumentError);
}

TEST(Configure, WhileRunningTempoAndTrainerRestart) {
  Metronome m({{"bpm", 120}});
  m.start();
  m.rig.play(300);
  const auto x = state(m.rig.module->metronome());
  // Reconfiguring while running changes the tempo at once, without a stop.
  m.rig.call("configure", {nm::Object{{"bpm", 100}}});
  m.rig.runState();
  EXPECT_EQ(x.bpm.load(), 100);

  m.rig.call("configure", {nm::Object{{"bpm", 150}, {"trainerMode", "step"}, {"startBpm", 90}, {"rampTargetBpm", 80}}});
  m.rig.runState();
  // "bpm" is ignored with a trainer; the new start tempo restarts it, with the
  // direction from the target stored before this call (160).
  EXPECT_EQ(x.bpm.load(), 90);
  EXPECT_EQ(x.bpmAtStart, 90);
  EXPECT_EQ(x.trainerDir, 1);
  EXPECT_EQ(x.barsElapsed, 0);
  // The restarted trainer measures ramp time from the next tick, and bar counting starts again
  // from zero.
  EXPECT_EQ(x.startTickSample, x.nextTickSample);
}

TEST(StartStop, AlignedStartPlacesTheGivenBeat) {
  Metronome m({{"bpm", 120}, {"countInEnabled", true}});
  // The first tick sounds 0.5 s in as beat 5. With four beats a bar that is beatInBar 1, so the
  // fourth tick wraps to the downbeat and completes bar one.
  m.rig.call("startAligned", {0.5, 5});
  m.rig.runState();
  m.rig.play(2000);
  EXPECT_EQ(m.frames().front(), static_cast<int64_t>(0.5 * 44100));
  const auto beats = m.rig.host->take("onBeat");
  ASSERT_GE(beats.size(), 4u);
  EXPECT_EQ(number(beats[0].body, "beatInBar"), 1);
  EXPECT_EQ(number(beats[3].body, "beatInBar"), 0);
  EXPECT_EQ(state(m.rig.module->metronome()).barsElapsed, 1);  // the first bar ended after three beats

  Metronome shortLead({{"bpm", 120}});
  // A lead of 0.01 s is moved later: the first tick lands at 0.06 s, frame 2646.
  shortLead.rig.call("startAligned", {0.01, 0});
  shortLead.rig.runState();
  shortLead.rig.play(200);
  EXPECT_EQ(shortLead.frames().front(), static_cast<int64_t>(0.06 * 44100));
}

TEST(StartStop, StartWhileRunningAndStopWhileStopped) {
  Metronome m({{"bpm", 120}});
  const auto x = state(m.rig.module->metronome());
  const ModuleCore& core = m.rig.module->core();
  m.start();
  const auto generation = x.metronomeGen.load();
  const auto first = x.nextTickExact;
  // A second start while running is a no-op: the same generation and the same next tick.
  m.start();
  EXPECT_EQ(x.metronomeGen.load(), generation);
  EXPECT_EQ(x.nextTickExact, first);
  EXPECT_TRUE(core.nodes().keepAlivePlayer->isPlaying());

  m.rig.call("stop");
  // Each stop bumps the generation, even when the metronome is already stopped, hence +2 below.
  m.rig.call("stop");
  m.rig.runState();
  EXPECT_EQ(x.metronomeGen.load(), generation + 2);
  EXPECT_FALSE(core.engine().isRunning());
  EXPECT_FALSE(core.nodes().player->isPlaying());
  EXPECT_FALSE(core.nodes().keepAlivePlayer->isPlaying());
}

TEST(StartStop, NoBeatOfAStoppedRunArrives) {
  Metronome m({{"bpm", 120}});
  m.start();
  m.rig.play(60);  // a tick run has posted events that are not due yet
  m.rig.call("stop");
  m.rig.runState();
  // Events a tick run already queued are dropped after stop, even once their delivery time passes.
  m.rig.main->advance(std::chrono::seconds(1));
  EXPECT_TRUE(m.rig.host->take("onBeat").empty());
}

TEST(OnBeat, BodiesAndTiming) {
  Metronome m({{"bpm", 120}, {"subdivision", 2}});
  m.start();
  m.rig.play(1500);
  const auto beats = m.rig.host->take("onBeat");
  ASSERT_GE(beats.size(), 4u);
  // The subdivision tick (i = 1) already reports beat 1, the same index as the beat tick after it.
  // At 120 bpm with subdivision 2, the ticks are 11025 samples apart.
  const int64_t expected[][3] = {{0, 0, 1}, {1, 1, 0}, {1, 1, 0}, {2, 2, 0}};  // beatIndex, beatInBar, downbeat
  for (size_t i = 0; i < 4; ++i) {
    const auto& body = beats[i].body;
    EXPECT_EQ(body.size(), 6u);
    EXPECT_EQ(number(body, "beatIndex"), expected[i][0]) << i;
    EXPECT_EQ(number(body, "beatInBar"), expected[i][1]) << i;
    EXPECT_EQ(flag(body, "isDownbeat"), expected[i][2] == 1) << i;
    EXPECT_EQ(flag(body, "isSubdivision"), i % 2 == 1) << i;
    EXPECT_EQ(number(body, "bpm"), 120);
    EXPECT_FALSE(flag(body, "compingAnchor"));
    // Sent 20 ms before the tick sounds (its frame on the device's timeline).
    const double sounds = static_cast<double>(5292 + 11025 * i) / 44100;
    EXPECT_GE(beats[i].at, sounds - 0.0201) << i;
    EXPECT_LE(beats[i].at, sounds) << i;
  }
}

TEST(Robustness, StalledQueueAndHugeTempos) {
  // A denominator of 1e9 clamps to 64. Subdivision 6 then makes this the densest tick rate: 400/60
  // × 16 × 6 = 640 ticks a second.
  Metronome m({{"bpm", 400}, {"subdivision", 6}, {"denominator", 1e9}});
  m.start();
  m.rig.play(100);
  // The device and the main queue run on for 5 s while the state queue is held up.
  m.rig.device->step(5 * 44100);
  m.rig.main->advance(std::chrono::seconds(5));
  m.rig.play(300);
  const auto x = state(m.rig.module->metronome());
  EXPECT_TRUE(x.metronomeRunning);
  EXPECT_TRUE(std::isfinite(x.nextTickExact));
  const auto beats = m.rig.host->take("onBeat");
  for (size_t i = 1; i < beats.size(); ++i) {
    EXPECT_LE(number(beats[i - 1].body, "beatIndex"), number(beats[i].body, "beatIndex"));
  }
  // 400 bpm in 64ths with 6 ticks a beat: 640 ticks a second, no more.
  EXPECT_LT(beats.size(), 6000u);
}

}  // namespace
}  // namespace zvtest
