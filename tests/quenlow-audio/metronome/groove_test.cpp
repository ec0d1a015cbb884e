// The drum groove: step times with and without swing, slot choice, the
// pattern text and the volume rules, on the metronome's clock.

#include <gtest/gtest.h>

#include "tests/quenlow-audio/module_rig.h"

namespace zvtest {
namespace {

// Each slot's sample is a spike with its own value and onset, so the output
// shows which slot played where.
struct Kit {
  std::string kickLoud = writeSpikeWav("kickLoud", 10, 0.9f), kickSoft = writeSpikeWav("kickSoft", 20, 0.8f),
              snare = writeSpikeWav("snare", 30, 0.7f), hatKick = writeSpikeWav("hihatKick", 0, 0.31f),
              hatSnare = writeSpikeWav("hihatSnare", 5, 0.32f), hatAlone = writeSpikeWav("hihatAlone", 7, 0.33f),
              hat16th = writeSpikeWav("hihat16th", 9, 0.34f);
  nm::Object record(nm::Object keys) const {
    keys.insert(keys.end(), {{"enabled", true},
                             {"kickLoudPath", kickLoud},
                             {"kickSoftPath", kickSoft},
                             {"snarePath", snare},
                             {"hihatKickPath", hatKick},
                             {"hihatSnarePath", hatSnare},
                             {"hihatAlonePath", hatAlone},
                             {"hihat16thPath", hat16th}});
    return keys;
  }
};

struct Groove {
  Groove(nm::Object metronome, nm::Object groove) : rig(48000) {
    metronome.emplace_back("soundPath", writeImpulseWav(48000));
    rig.call("configure", {metronome});
    rig.call("configureGroove", {Kit().record(std::move(groove))});
    rig.call("start");
    rig.runState();
  }
  std::vector<std::pair<int64_t, float>> hits(double ms) {
    rig.play(ms);
    std::vector<std::pair<int64_t, float>> out;
    for (const auto& i : rig.impulses) out.emplace_back(i.frame, i.value);
    return out;
  }
  ModuleRig rig;
};

constexpr int64_t kFirst = 5760;  // 120 ms; at 120 bpm a beat is 24000 frames

TEST(GrooveSteps, OffsetsStraightAndSwung) {
  struct Row {
    const char* name;
    double swing;
    int64_t steps;
    bool eighth;
    std::vector<int64_t> offsets;
  };
  const std::vector<Row> rows = {
      {"straight", 0, 4, false, {0, 6000, 12000, 18000}},
      {"pair swing", 0.5, 4, false, {0, 7500, 12000, 19500}},     // 0, 1.25 w, 2 w, 3.25 w
      {"eighth swing", 0.5, 4, true, {0, 7500, 15000, 19500}},    // 0, .3125, .625, .8125 of the beat
      {"three steps", 0.5, 3, false, {0, 8000, 16000}},
  };
  for (const auto& row : rows) {
    nm::Array hat(static_cast<size_t>(row.steps), nm::Value(0.99));
    Groove g({{"bpm", 120}, {"beatsPerBar", 1}, {"swing", row.swing}},
             {{"stepsPerBeat", row.steps}, {"swingEighth", row.eighth},
              {"patternJson", std::string("{\"hihat\":") + (row.steps == 4 ? "[0.99,0.99,0.99,0.99]" : "[0.99,0.99,0.99]") + "}"}});
    const auto hits = g.hits(600);
    std::vector<int64_t> offsets;
    for (const auto& [frame, value] : hits) {
      if (frame < kFirst + 24000) offsets.push_back(frame - kFirst);
    }
    EXPECT_EQ(offsets, row.offsets) << row.name;
  }
}

TEST(GrooveSteps, SlotsFollowVelocitiesAndTheClickFollowsItsVolume) {
  // One beat of four steps: loud kick + hat, soft kick, snare + hat, hat alone on an odd step.
  Groove g({{"bpm", 120}, {"beatsPerBar", 1}},
           {{"patternJson", R"({"kick":[0.6,0.59,0,0],"snare":[0,0,1,0],"hihat":[0.99,0,0.99,0.99],"ride":[1]})"},
            {"clickVolume", 0.5}});
  const auto hits = g.hits(600);
  // Drums at the groove volume 0.9; velocities of 0.98 and more play the sample unscaled.
  const std::vector<std::pair<int64_t, float>> expected = {
      {kFirst, (0.9f + 0.31f) * 0.9f + 0.5f * 0.88f},  // loud kick, its hat and the half-volume click
      {kFirst + 6000, 0.8f * 0.9f},                    // soft kick
      {kFirst + 12000, (0.7f + 0.32f) * 0.9f},         // snare and its hat
      {kFirst + 18000, 0.34f * 0.9f}};                 // the sixteenth hat on an odd step
  ASSERT_GE(hits.size(), 4u);
  for (size_t i = 0; i < 4; ++i) {
    EXPECT_EQ(hits[i].first, expected[i].first) << i;
    EXPECT_NEAR(hits[i].second, expected[i].second, 1e-5) << i;
  }
}

TEST(GroovePattern, UnreadableTextPlaysNothing) {
  for (const char* text : {"not json", R"({"kick":[1,1],"snare":1})", "[1,0,1]"}) {
    Groove g({{"bpm", 120}}, {{"patternJson", text}});
    EXPECT_TRUE(state(g.rig.module->groove()).groovePattern.empty()) << text;
    EXPECT_TRUE(g.hits(300).empty()) << text;  // and the click is silent by default
  }
}

TEST(GroovePattern, NonNumbersShiftLaterStepsAndBarsFollowTheMetronome) {
  Groove g({{"bpm", 120}, {"beatsPerBar", 1}},
           {{"stepsPerBeat", 1}, {"bars", 2}, {"patternJson", R"({"kick":["x",0,true]})"}});
  EXPECT_EQ(state(g.rig.module->groove()).groovePattern["kick"], (std::vector<double>{0, 1}));
  const auto hits = g.hits(1200);
  // Bar 0 of the pattern is silent, bar 1 kicks: only the second beat has a kick.
  std::vector<int64_t> kicks;
  for (const auto& [frame, value] : hits) {
    if (value > 0.8f) kicks.push_back(frame);
  }
  EXPECT_EQ(kicks, std::vector<int64_t>{kFirst + 24000});
}

TEST(GrooveConfig, VolumesAndDecodingOnlyOnChange) {
  ModuleRig rig;
  Kit kit;
  rig.call("configureGroove", {kit.record({{"volume", std::nan("")}, {"clickVolume", 7}})});
  rig.runState();
  const EngineNodes& m = rig.module->core().nodes();
  auto& drumBuffers = state(rig.module->groove()).drumBuffers;
  EXPECT_FLOAT_EQ(m.kickPlayer->volume(), 0.9f);
  EXPECT_FLOAT_EQ(m.player->volume(), 1.0f);  // click volume 7 → 1
  const auto kick = drumBuffers["kickLoud"];
  rig.call("configureGroove", {kit.record({{"enabled", false}})});
  rig.runState();
  EXPECT_EQ(drumBuffers["kickLoud"], kick);  // the same path is not decoded again
  EXPECT_FLOAT_EQ(m.player->volume(), 1.0f);
  rig.call("configureGroove", {nm::Object{{"enabled", true}}});
  rig.runState();
  EXPECT_TRUE(drumBuffers.empty());
  EXPECT_FLOAT_EQ(m.player->volume(), 0.0f);
}

}  // namespace
}  // namespace zvtest
