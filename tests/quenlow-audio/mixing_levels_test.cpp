// The level each of the module's players sounds at on the device for
// volumes 1, 0.5 and 0: the two tracks (set before and after
// "playTransport"), the clicks and the drums, whose volumes the module's
// functions set, and the bell, the count-in voice and sticks, the piano and
// comping, whose nodes' volumes must hold the same way. The clicks are
// silenced by the groove's click volume where another player is measured.

#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <functional>

#include "audio/graph/sampler_node.h"
#include "tests/audio/signal_measure.h"
#include "tests/quenlow-audio/float_wav.h"
#include "tests/quenlow-audio/module_rig.h"
#include "tests/quenlow-audio/tone_synth.h"

namespace zvtest {
namespace {

constexpr double kRate = 48000;
const char* kSoundfont = "/usr/share/sounds/sf2/TimGM6mb.sf2";

std::string writeTrackTone() {
  const std::string path = ::testing::TempDir() + "/zv-levels-" + std::to_string(::getpid()) + "-tone.wav";
  EXPECT_TRUE(writeFloatWav(path, synthTone({{{330, 0.5}}}, kRate, static_cast<size_t>(2 * kRate)), kRate));
  return path;
}

// Plays one kind of sound with its volume at v; answers the first frame of
// the output to measure, when the volume holds.
using Play = std::function<int64_t(ModuleRig&, double v)>;

Play track(int64_t slot, bool setAfterPlay) {
  return [=](ModuleRig& rig, double v) -> int64_t {
    EXPECT_NEAR(loadPlayerTrack(rig, slot, writeTrackTone()), 2.0, 1e-9);
    const auto setVolume = [&] {
      rig.call("setTrackVolume", {nm::Value(static_cast<double>(slot)), nm::Value(v)});
      rig.runState();
    };
    if (!setAfterPlay) setVolume();
    rig.call("playTransport");
    rig.runState();
    playStreamed(rig, 300);
    const int64_t from = rig.rendered;
    if (setAfterPlay) setVolume();
    playStreamed(rig, 500);
    return from;
  };
}

void metronome(ModuleRig& rig, nm::Object config, double ms) {
  rig.call("configure", {std::move(config)});
  rig.call("start");
  rig.runState();
  rig.play(ms);
}

// With the groove on, the click player plays at the groove's click volume.
void clickVolume(ModuleRig& rig, double v, nm::Object groove = {}) {
  groove.insert(groove.end(), {{"enabled", true}, {"clickVolume", v}});
  rig.call("configureGroove", {std::move(groove)});
  rig.runState();
}

Play clicks(nm::Object config) {
  return [=](ModuleRig& rig, double v) -> int64_t {
    clickVolume(rig, v);
    metronome(rig, config, 1100);
    return 0;
  };
}

Play drum(const char* slotKey, const char* patternKey) {
  return [=](ModuleRig& rig, double v) -> int64_t {
    clickVolume(rig, 0, {{"volume", v}, {slotKey, writeSpikeWav(slotKey, 10, 0.8f)}, {"stepsPerBeat", 1},
                         {"patternJson", std::string("{\"") + patternKey + "\":[1]}"}});
    metronome(rig, {{"bpm", 120}, {"beatsPerBar", 1}}, 1100);
    return 0;
  };
}

// Plays `config` on the metronome with silent clicks and node `n` at volume v.
template <typename Node>
Play onNode(const std::shared_ptr<Node> EngineNodes::*n, nm::Object config, double ms,
            const std::function<void(ModuleRig&)>& before = {}) {
  return [=](ModuleRig& rig, double v) -> int64_t {
    (rig.module->core().nodes().*n)->setVolume(static_cast<float>(v));
    clickVolume(rig, 0);
    if (before) before(rig);
    metronome(rig, config, ms);
    return 0;
  };
}

void pianoSetup(ModuleRig& rig) {
  rig.call("pianoSetup", {kSoundfont});
  rig.runState();
}

nm::Array words() {
  nm::Array paths;
  for (int k = 0; k < 4; ++k) paths.emplace_back(writeSpikeWav("word" + std::to_string(k), 50, 0.5f));
  return paths;
}

// RMS over both channels from `from` to the end.
double level(const ModuleRig& rig, int64_t from) {
  const auto f = static_cast<size_t>(from);
  return std::hypot(audio::testing::rms(rig.output, f, rig.output.size()),
                    audio::testing::rms(rig.outputRight, f, rig.outputRight.size())) /
         std::sqrt(2.0);
}

TEST(MixingLevels, EveryPlayerFollowsItsVolume) {
  struct Kind {
    const char* name;
    Play play;
  };
  const nm::Object bellTrainer = {{"bpm", 240},        {"beatsPerBar", 2}, {"trainerMode", "step"},
                                  {"startBpm", 240},   {"stepBpm", 10},    {"everyBars", 1},
                                  {"rampTargetBpm", 300}, {"bell", true}};
  const std::vector<Kind> kinds = {
      {"track A, volume set before play", track(0, false)},
      {"track A, volume set while playing", track(0, true)},
      {"track B, volume set before play", track(1, false)},
      {"track B, volume set while playing", track(1, true)},
      {"clicks", clicks({{"bpm", 120}})},
      {"sub-clicks", clicks({{"bpm", 120}, {"beatsPerBar", 1}, {"subdivision", 2},
                             {"accentsEnabled", true}, {"accents", nm::Array{0}}})},
      {"kick", drum("kickLoudPath", "kick")},
      {"snare", drum("snarePath", "snare")},
      {"hi-hat", drum("hihatAlonePath", "hihat")},
      {"bell", onNode(&EngineNodes::bellPlayer, bellTrainer, 1500)},
      {"count-in voice", onNode(&EngineNodes::voicePlayer,
                                {{"bpm", 120}, {"countInEnabled", true}, {"countInVoicePaths", words()}}, 2100)},
      {"count-in sticks",
       onNode(&EngineNodes::voicePlayer,
              {{"bpm", 120}, {"countInEnabled", true}, {"countInMode", "sticks"},
               {"countInStickPath", writeSpikeWav("stick", 20, 0.5f)}},
              2100)},
      {"piano", onNode(&EngineNodes::piano, {{"bpm", 120}}, 600,
                       [](ModuleRig& rig) {
                         pianoSetup(rig);
                         rig.call("pianoNoteOn", {60, 100});
                       })},
      {"comping", onNode(&EngineNodes::piano, {{"bpm", 120}}, 1500,
                         [](ModuleRig& rig) {
                           pianoSetup(rig);
                           rig.call("compingStart", {R"([{"at":0,"notes":[48,52,55]}])", 0, 16});
                           rig.runState();
                         })},
  };
  for (const Kind& k : kinds) {
    SCOPED_TRACE(k.name);
    double levels[3];
    const double volumes[3] = {1, 0.5, 0};
    for (int i = 0; i < 3; ++i) {
      ModuleRig rig(kRate, true);
      const int64_t from = k.play(rig, volumes[i]);
      levels[i] = level(rig, from);
    }
    ASSERT_GT(levels[0], 1e-4);
    const double half = 20 * std::log10(levels[1] / levels[0]);
    std::printf("%-36s volume 1: RMS %.5f; 0.5: %+.2f dB; 0: RMS %.5f\n", k.name, levels[0], half, levels[2]);
    EXPECT_NEAR(half, -6.02, 0.3);
    EXPECT_EQ(levels[2], 0.0);
  }
}

}  // namespace
}  // namespace zvtest
