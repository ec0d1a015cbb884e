// The piano and comping on virtual time, with the small General MIDI soundfont.

#include <gtest/gtest.h>

#include <cmath>

#include "tests/audio/signal_measure.h"
#include "tests/quenlow-audio/module_rig.h"

namespace zvtest {
namespace {

const char* kSoundfont = "/usr/share/sounds/sf2/TimGM6mb.sf2";

struct Piano {
  Piano() : rig(48000, true) {
    rig.call("pianoSetup", {kSoundfont});
    rig.runState();
  }
  FeatureTestAccess::PianoState m() { return state(rig.module->piano()); }
  void chart(const std::string& json, double from, double total) {
    rig.call("compingStart", {json, from, total});
    rig.runState();
  }
  ModuleRig rig;
};

TEST(Piano, NotesKeepTheEngineRunningUntilIdle) {
  Piano p;
  EXPECT_TRUE(p.m().pianoActive);
  EXPECT_TRUE(p.m().pianoLoaded);
  EXPECT_TRUE(p.rig.module->core().engine().isRunning());
  p.rig.call("pianoNoteOn", {200, 0});  // clamped to note 127, velocity 1
  p.rig.call("pianoNoteOn", {60, 100});
  p.rig.runState();
  EXPECT_EQ(p.m().pianoHeld, (std::set<uint8_t>{60, 127}));
  p.rig.call("pianoStopIfIdle");
  p.rig.runState();
  EXPECT_TRUE(p.m().pianoActive);  // keys are held
  p.rig.call("pianoNoteOff", {60});
  p.rig.call("pianoNoteOff", {127});
  p.rig.call("pianoStopIfIdle");
  p.rig.runState();
  EXPECT_FALSE(p.m().pianoActive);
  EXPECT_FALSE(p.rig.module->core().engine().isRunning());
}

TEST(Piano, AChordSoundsAndTeardownSilencesIt) {
  Piano p;
  for (int n : {60, 64, 67}) p.rig.call("pianoNoteOn", {n, 100});
  p.rig.runState();
  p.rig.play(300);
  const size_t played = p.rig.output.size();
  EXPECT_GT(audio::testing::rms(p.rig.output, played / 2, played), 0.01);
  p.rig.call("pianoTeardown");
  p.rig.runState();
  EXPECT_FALSE(p.rig.module->core().engine().isRunning());
  EXPECT_TRUE(p.m().pianoHeld.empty());
}

TEST(Piano, TuningMovesATheExpectedRatio) {
  // Compare periods, not absolute pitch: the soundfont's samples are a few cents off.
  const auto a4Period = [](double reference, double guess) {
    Piano p;
    p.rig.call("pianoSetTuning", {reference});
    p.rig.call("pianoNoteOn", {69, 100});
    p.rig.runState();
    p.rig.play(1000);
    return audio::testing::autocorrelationPeriod(p.rig.output, 12000, 36000, guess);
  };
  const double at440 = a4Period(440, 48000 / 440.0);
  const double at415 = a4Period(415, 48000 / 415.0);
  const double measured = audio::testing::cents(at440 / at415);
  std::printf("pianoSetTuning 415: A4 moved %.2f cents\n", measured);
  EXPECT_NEAR(measured, 1200 * std::log2(415.0 / 440), 1.5);
  // 0 Hz counts as 1 Hz and clamps to two octaves down.
  EXPECT_NEAR(audio::testing::cents(at440 / a4Period(0, 4 * 48000 / 440.0)), -2400, 3);
}

TEST(Piano, ProgramChangeReloadsOnlyWhenItDiffers) {
  Piano p;
  p.m().compingHeld = {60};
  p.rig.call("pianoSetProgram", {0});
  p.rig.runState();
  EXPECT_EQ(p.m().compingHeld.size(), 1u);  // same program, loaded: nothing happens
  p.rig.call("pianoSetProgram", {300});
  p.rig.runState();
  EXPECT_EQ(p.m().pianoProgram, 127);
  EXPECT_TRUE(p.m().compingHeld.empty());
}

TEST(Comping, ChartParsingRows) {
  struct Row {
    const char* json;
    double from;
    std::vector<double> at;
    int64_t idx;
  };
  const std::vector<Row> rows = {
      {R"([{"at":4,"notes":[67]},{"at":0,"notes":[60]},{"at":2,"notes":[62]},{"at":2,"notes":[64,true]}])", 2,
       {0, 2, 2, 4}, 2},
      {R"([{"at":1,"notes":[60]}])", -3, {1}, -1},
      {R"([{"at":"1","notes":[60]},{"notes":[61]},{"at":1,"notes":["x"]},{"at":3,"notes":[62],"v":1}])", 0, {3}, -1},
      {R"([{"at":1,"notes":[60]}, 5])", 0, {}, -1},
      {"not json", 0, {}, -1},
  };
  for (const auto& row : rows) {
    Piano p;
    p.chart(row.json, row.from, 16);
    std::vector<double> at;
    for (const auto& e : p.m().compingEvents) at.push_back(e.at);
    EXPECT_EQ(at, row.at) << row.json;
    EXPECT_EQ(p.m().compingIdx, row.idx) << row.json;
    EXPECT_TRUE(p.m().compingWaiting);
  }
  Piano p;
  p.chart(rows[0].json, 2, 16);
  EXPECT_EQ(p.m().compingEvents[2].notes, (std::vector<int64_t>{64, 1}));
}

struct Comped : Piano {
  // 120 bpm 4/4: a beat is 24000 frames; comping anchors on the first downbeat.
  explicit Comped(const std::string& json, double from = 0, double total = 16, nm::Object metronome = {{"bpm", 120}}) {
    rig.call("configure", {metronome});
    chart(json, from, total);
    rig.call("start");
    rig.runState();
  }
};

TEST(Comping, ChordsFireOnTheirBeatsAndStaleOnesAreDropped) {
  Comped c(R"([{"at":0,"notes":[60,64]},{"at":2,"notes":[62,65]},{"at":3.5,"notes":[64]}])");
  c.rig.play(200);
  EXPECT_EQ(c.m().compingHeld, (std::vector<uint8_t>{60, 64}));
  const auto beats = c.rig.host->take("onBeat");
  ASSERT_FALSE(beats.empty());
  EXPECT_TRUE(flag(beats[0].body, "compingAnchor"));
  c.rig.play(1000);  // beat 2 sounds at 0.12 + 1.0 s
  EXPECT_EQ(c.m().compingHeld, (std::vector<uint8_t>{62, 65}));
  c.rig.play(800);  // 3.5 quarters: between ticks, played at its own sample
  EXPECT_EQ(c.m().compingHeld, (std::vector<uint8_t>{64}));
  EXPECT_EQ(c.m().compingIdx, 2);

  // Detach hands back the chord and leaves it sounding; a stop then has nothing to release.
  nm::Value held = c.rig.call("compingDetach");
  EXPECT_EQ(held, nm::Value(nm::Array{64}));
  EXPECT_FALSE(c.m().compingActive);
  EXPECT_TRUE(c.m().compingHeld.empty());
}

TEST(Comping, AStopDropsChordsStillWaiting) {
  Comped c(R"([{"at":0,"notes":[60]},{"at":0.5,"notes":[62]}])", 0, 16, {{"bpm", 120}, {"subdivision", 2}});
  c.rig.play(250);  // the downbeat chord sounds; the one at 0.5 (0.37 s) is posted
  EXPECT_EQ(c.m().compingHeld, std::vector<uint8_t>{60});
  c.rig.call("stop");
  c.rig.runState();
  c.rig.play(500);
  // The stop ends comping, leaves its chord sounding and drops the waiting one.
  EXPECT_EQ(c.m().compingHeld, std::vector<uint8_t>{60});
  EXPECT_FALSE(c.m().compingActive);
}

TEST(Comping, EndsAtTotalBeatsAndKeepsTheLastChord) {
  Comped c(R"([{"at":0,"notes":[60]},{"at":2,"notes":[62]},{"at":4,"notes":[64]}])", 0, 4);
  c.rig.play(2600);
  EXPECT_FALSE(c.m().compingActive);
  EXPECT_EQ(c.m().compingHeld, (std::vector<uint8_t>{62}));  // the chord at 4 never plays
}

}  // namespace
}  // namespace zvtest

namespace zvtest {
namespace {

TEST(Comping, ChordOnsetsFollowTheirBeatsClosely) {
  // Silent clicks, so that the output holds the piano alone; 100 bpm is 28800 frames a beat.
  Comped c(R"([{"at":0,"notes":[48,52,55]},{"at":4,"notes":[53,57,60]}])", 0, 8,
           {{"bpm", 100}, {"accentsEnabled", true}, {"accents", nm::Array{0, 0, 0, 0}}});
  c.rig.play(5200);
  const auto& out = c.rig.output;
  const int64_t first = static_cast<int64_t>(0.12 * 48000);
  int64_t worst = 0;
  for (const int64_t beat : {first, first + 4 * 28800}) {
    int64_t onset = beat - 2000;
    while (onset < static_cast<int64_t>(out.size()) && std::abs(out[static_cast<size_t>(onset)]) < 1e-4f) ++onset;
    // The first chord starts from silence; the second replaces a sounding one,
    // so look for the new attack: the level rises again after the release.
    if (beat != first) {
      onset = beat;
      double before = audio::testing::rms(out, static_cast<size_t>(beat - 512), static_cast<size_t>(beat));
      while (audio::testing::rms(out, static_cast<size_t>(onset), static_cast<size_t>(onset + 64)) < 2 * before) onset += 16;
    }
    EXPECT_GE(onset, beat - 16) << beat;
    // The chord work runs its delay after the tick, which itself runs up to a
    // cycle after the anchor; the note then starts with the next cycle.
    EXPECT_LE(onset, beat + 2 * 256 + 64) << beat;
    worst = std::max(worst, std::abs(onset - beat));
  }
  std::printf("comping chord onsets: worst %lld frames after their beats (one cycle is 256)\n",
              static_cast<long long>(worst));
}

}  // namespace
}  // namespace zvtest
