// The module's face to JavaScript and its life cycle.

#include <gtest/gtest.h>

#include <algorithm>
#include <iterator>

#include "tests/quenlow-audio/module_rig.h"

namespace zvtest {
namespace {

TEST(ModuleDefinition, NameEventsAndFunctionsInOrder) {
  ModuleRig rig;
  const auto& d = *rig.definition;
  EXPECT_EQ(d.name(), "QuenlowAudio");
  EXPECT_EQ(d.eventNames(), (std::vector<std::string>{"onBeat", "onTuner", "onRoute", "onTransport", "onRecordLevel",
                                                      "onTunerError", "onMidiNote", "onMidiSources", "onUiCommand"}));
  // Functions join as their features are built, always in the table's order.
  const std::vector<std::string> table = {
      "configure", "isRunning", "start", "startAligned", "stop", "configureGroove", "setScoreAudioActive",
      "startLiveActivity", "endLiveActivity", "getSharedState", "startTuner", "stopTuner", "setMeasurementMode",
      "startRecording", "stopRecording", "isRecording", "trimRecording", "detectTempo", "renderBacking",
      "renderBackingFmt", "extractAudio", "shareFile", "calibrateLatency", "getReportedLatencyMs", "getRoute",
      "getInputs", "setPreferredInput", "loadPlayerTrack", "clearPlayerTrack", "setTrackOffset", "setTrackVolume",
      "playTransport", "pauseTransport", "stopTransport", "seekTransport", "setPlayerRate", "setPitchSemitones",
      "setPitchCents", "setLoop", "setLoopEnabled", "configureMacWindow", "getWaveform", "buildWaveformPeaks",
      "detectTuningCents", "pianoSetup", "pianoSetProgram", "compingStart", "compingStop", "compingDetach",
      "pianoNoteOn", "pianoNoteOff", "pianoSustain", "pianoSetTuning", "pianoTeardown", "pianoStopIfIdle",
      "getMidiSources", "setMidiSource", "debugLog", "secureGet", "secureSet", "secureDelete", "videoThumbnail",
      "videoAttach", "videoDetach", "openFileExternally", "setWindowTitle", "setWindowSize"};
  // Guards the table itself, so a name lost from the list shows up here and not as a puzzling
  // order failure.
  ASSERT_EQ(table.size(), 67u);
  std::vector<std::string> names;
  for (const auto& f : d.functions()) names.push_back(f.name);
  std::vector<std::string> expected;
  // The table is kept only for the functions that exist. The equality below then fails if the
  // module has a function missing from the table, or if its functions come in another order.
  std::copy_if(table.begin(), table.end(), std::back_inserter(expected),
               [&](const std::string& n) { return std::find(names.begin(), names.end(), n) != names.end(); });
  EXPECT_EQ(names, expected);
  // These functions must be present in every build, whatever else has been added.
  for (const char* built : {"configure", "isRunning", "start", "startAligned", "stop", "setMeasurementMode",
                            "pianoSetup", "compingDetach", "pianoStopIfIdle"}) {
    EXPECT_NE(d.findFunction(built), nullptr) << built;
  }
  EXPECT_EQ(rig.module->stateQueue().label(), "state");

  // After the functions, the four views in this order.
  std::vector<std::string> views;
  // Each view becomes one string, its name followed by its event names, so both names and order
  // are checked in one comparison.
  for (const auto& v : d.views()) {
    views.push_back(v.name());
    for (const auto& e : v.eventNames()) views.back() += " " + e;
  }
  EXPECT_EQ(views, (std::vector<std::string>{"QuenlowKeysView onKey", "QuenlowTrackpadView onZoom onScroll",
                                             "QuenlowDropView onDropFiles", "QuenlowVideoView"}));
  EXPECT_TRUE(d.views()[0].hasProp("keys"));
}

// Without a rig's queue in the environment, the module makes its own state queue, which carries a
// fixed label.
TEST(ModuleDefinition, TheStateQueueCarriesItsLabel) {
  QuenlowAudioEnvironment env;
  env.backend = std::make_shared<ModuleRig::NoDevice>();
  auto module = QuenlowAudioModule::make({}, env);
  EXPECT_EQ(module->stateQueue().label(), "com.harbenlode.arbelune.scheduler");
}

TEST(ModuleLife, IsRunningAnswersTheStateBeforeQueuedWork) {
  ModuleRig rig;
  rig.call("start");
  // "start" only posts its work, so the synchronous "isRunning" still answers false until the
  // state queue runs.
  EXPECT_EQ(rig.call("isRunning"), nm::Value(false));
  rig.runState();
  EXPECT_EQ(rig.call("isRunning"), nm::Value(true));
}

TEST(ModuleLife, DestructionStopsTheMetronomeThenTheEngineUnlessStillNeeded) {
  // Runs once with no take recording and once with a take still recording, so both outcomes of
  // engine shutdown are checked.
  for (const bool takeStillRuns : {false, true}) {
    ModuleRig rig;
    rig.call("start");
    rig.runState();
    auto& m = *rig.module;
    ASSERT_TRUE(m.core().engine().isRunning());
    // The recorder is forced into recording so that destruction sees a take still running.
    state(m.recorder()).recording = takeStillRuns;  // the destruction action leaves a take running
    rig.definition->runDestroy();
    EXPECT_TRUE(m.metronome().isRunning());  // posted, not run yet
    rig.runState();
    EXPECT_FALSE(m.metronome().isRunning());
    EXPECT_FALSE(m.core().nodes().keepAlivePlayer->isPlaying());
    // The engine stays up only when a take is still recording, while the metronome and the
    // keep-alive player are stopped either way.
    EXPECT_EQ(m.core().engine().isRunning(), takeStillRuns);
  }
}

TEST(ModuleLife, WeakEventsAreDroppedOnceTheModuleIsGone) {
  ModuleRig rig;
  rig.module->core().emitOnMain("onTuner", {{"hz", 440.0}});
  rig.module->core().emitOnMain("onTransport", {{"positionSec", 1.0}});
  rig.module->metronome().emitBeatOnMain({{"beatIndex", 0}}, 0);
  // The definition and the module are released before the main queue moves on. Deliveries still
  // queued then find no module and send nothing to the host.
  rig.definition.reset();
  rig.module.reset();
  rig.main->advance(std::chrono::seconds(1));
  EXPECT_TRUE(rig.host->events.empty());
}

TEST(ModuleLife, BeatEventsCarryTheirGeneration) {
  ModuleRig rig;
  // Both beats are due 50 ms from now. The generation is bumped between them, so only the second
  // beat belongs to the current generation.
  rig.module->metronome().emitBeatOnMain({{"beatIndex", 1}}, 0.05);
  state(rig.module->metronome()).metronomeGen += 1;
  rig.module->metronome().emitBeatOnMain({{"beatIndex", 2}}, 0.05);
  rig.module->core().emitOnMain("onRecordLevel", {{"peak", 0.5}});
  // At 49 ms only the record-level event, which has no delay, has arrived, and no beat is due yet.
  rig.main->advance(std::chrono::milliseconds(49));
  ASSERT_EQ(rig.host->events.size(), 1u);
  EXPECT_EQ(rig.host->events[0].name, "onRecordLevel");
  rig.main->advance(std::chrono::milliseconds(2));
  const auto beats = rig.host->take("onBeat");
  ASSERT_EQ(beats.size(), 1u);
  // At 51 ms exactly one beat arrives, index 2, which means the beat from the old generation was
  // dropped.
  EXPECT_EQ(number(beats[0].body, "beatIndex"), 2);
}

}  // namespace
}  // namespace zvtest
