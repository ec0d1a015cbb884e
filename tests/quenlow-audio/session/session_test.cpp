// Routes, inputs and the recovery after interruptions, route changes,
// engine configuration changes and media-services resets, on the manually
// stepped device with devices the tests script.

#include <gtest/gtest.h>
#include <sndfile.h>
#include <unistd.h>

#include <cmath>

#include "audio/graph/segment_stream.h"
#include "tests/audio/devices/fake_audio_devices.h"
#include "tests/quenlow-audio/module_rig.h"

namespace zvtest {
namespace {

using audio::PortDescription;
using audio::PortType;
namespace Note = audio::SessionNotification;

constexpr double kRate = 48000;
// 5760 frames is 0.12 s at 48 kHz, the distance into a fresh timeline at which the recovery tests
// expect the first click.
constexpr int64_t kLead = 5760;    // 120 ms
// A beat at 120 bpm lasts 0.5 s, which at 48 kHz is 24000 frames, the spacing expected between
// successive clicks.
constexpr int64_t kBeat = 24000;   // at 120 bpm

struct SessionRig {
  // This relies on devices being declared above rig: members are built in declaration order, so
  // devices already holds its fake when input() copies the pointer; with the order swapped the rig
  // would receive an empty pointer.
  SessionRig() : rig(kRate, false, input(devices)) {}

  static RigInput input(std::shared_ptr<audio::AudioDevices> devices) {
    RigInput in;
    in.channels = 1;
    in.devices = std::move(devices);
    return in;
  }
  // The session itself is passed as the notification's object, as the session would pass it.
  void post(const char* name, platform::UserInfo info = {}) {
    rig.session.notifications().post(name, std::move(info), &rig.session);
  }
  // Due main-thread work is run first so that onRoute events queued by the module reach the host
  // before they are counted; callers compare this count before and after a change.
  size_t routes() {
    rig.main->runDue();
    return rig.host->take("onRoute").size();
  }
  // The metronome clicks one spike a beat; then the engine is taken away
  // behind the module's back, as a lost device would leave it.
  void startMetronome() {
    // An impulse file for the click sound makes each click a single spike, so rig.impulses records
    // the exact frame of every click.
    rig.call("configure", {nm::Object{{"bpm", 120}, {"soundPath", writeImpulseWav(kRate)}}});
    rig.call("start");
    rig.runState();
    // 300 ms of rendering passes the first click at 120 ms (kLead) and stops before the second at
    // 620 ms.
    rig.play(300);
  }
  std::vector<int64_t> clicks() const {
    std::vector<int64_t> frames;
    for (const auto& i : rig.impulses) frames.push_back(i.frame);
    return frames;
  }

  std::shared_ptr<audio::test::FakeAudioDevices> devices = std::make_shared<audio::test::FakeAudioDevices>();
  ModuleRig rig;
};

// Dereferences without a check, so the value passed in must hold an object.
nm::Object route(const nm::Value& v) { return *v.getIf<nm::Object>(); }

TEST(Route, TheFirstOutputDecidesWiredAndBluetooth) {
  struct Row {
    std::vector<PortType> outputs;
    bool wired, bluetooth;
  };
  const std::vector<Row> rows = {
      {{PortType::BuiltInSpeaker}, false, false}, {{PortType::Headphones}, true, false},
      {{PortType::USBAudio}, true, false},        {{PortType::LineOut}, true, false},
      {{PortType::CarAudio}, true, false},        {{PortType::HDMI}, true, false},
      {{PortType::BluetoothA2DP}, false, true},   {{PortType::BluetoothLE}, false, true},
      {{PortType::BluetoothHFP}, false, true},    {{PortType::Other}, false, false},
      {{PortType::BuiltInSpeaker, PortType::Headphones}, false, false},
  };
  // One rig serves every row because getRoute reads the fake route anew on each call.
  SessionRig s;
  for (const auto& row : rows) {
    s.devices->route.outputs.clear();
    // Each output is named after its port type's integer, so the expected name identifies which
    // output the route reported.
    for (PortType t : row.outputs) s.devices->route.outputs.push_back({"Out " + std::to_string(int(t)), t, "out"});
    const nm::Object r = route(s.rig.call("getRoute"));
    EXPECT_EQ(*nm::find(r, "output"), nm::Value("Out " + std::to_string(int(row.outputs[0]))));
    EXPECT_EQ(flag(r, "isWired"), row.wired) << int(row.outputs[0]);
    EXPECT_EQ(flag(r, "isBluetooth"), row.bluetooth) << int(row.outputs[0]);
  }
  // With no outputs at all, the route falls back to "Speaker", neither wired nor Bluetooth; the
  // last table row (speaker, then headphones) already shows that outputs after the first are
  // ignored.
  s.devices->route.outputs.clear();
  EXPECT_EQ(route(s.rig.call("getRoute")),
            (nm::Object{{"output", "Speaker"}, {"isBluetooth", false}, {"isWired", false}}));
}

TEST(Route, InputsCarryTheirLabelAndTheSelection) {
  SessionRig s;
  s.devices->inputs = {{"Mic", PortType::BuiltInMic, "mic"},      {"Interface", PortType::USBAudio, "usb"},
                       {"Headset", PortType::BluetoothHFP, "bt"}, {"Wired headset", PortType::HeadsetMic, "hs"},
                       {"Line", PortType::LineIn, "line"},        {"Car", PortType::CarAudio, "car"},
                       {"HDMI", PortType::HDMI, "hdmi"}};
  // Labels line up index by index with the inputs above; HDMI has no label of its own and maps to
  // "other", and only the built-in mic at index 0 counts as builtIn.
  const std::vector<std::string> labels = {"builtInMic", "usb", "bluetooth", "headset", "lineIn", "car", "other"};
  auto& session = s.rig.session;
  struct Selection {
    const char* name;
    bool recording;  // the route carries its input only while the session records
    std::optional<PortDescription> preferred;
    std::optional<std::string> selected;
  };
  // The USB interface is the route's current input, while the rows prefer the line input, so the
  // two candidates for "selected" differ.
  s.devices->route.inputs = {s.devices->inputs[1]};
  const std::vector<Selection> rows = {
      {"the route's input", true, s.devices->inputs[4], "usb"},
      {"the preferred one without a route input", false, s.devices->inputs[4], "line"},
      {"none", false, std::nullopt, std::nullopt},
  };
  for (const auto& row : rows) {
    // In PlayAndRecord the route's input (usb) wins over the preferred one; in Playback the
    // preferred input (line) is selected; with neither, no entry is selected.
    session.setCategory(row.recording ? audio::SessionCategory::PlayAndRecord : audio::SessionCategory::Playback,
                        audio::SessionMode::Default, 0);
    session.setPreferredInput(row.preferred);
    const nm::Value list = s.rig.call("getInputs");
    const auto& entries = *list.getIf<nm::Array>();
    ASSERT_EQ(entries.size(), labels.size());
    for (size_t i = 0; i < entries.size(); ++i) {
      const auto& e = *entries[i].getIf<nm::Object>();
      EXPECT_EQ(*nm::find(e, "uid"), nm::Value(s.devices->inputs[i].uid));
      EXPECT_EQ(*nm::find(e, "name"), nm::Value(s.devices->inputs[i].name));
      EXPECT_EQ(*nm::find(e, "type"), nm::Value(labels[i]));
      EXPECT_EQ(flag(e, "builtIn"), i == 0);
      EXPECT_EQ(flag(e, "selected"), row.selected == s.devices->inputs[i].uid) << row.name << " " << i;
    }
  }
  s.devices->inputs.clear();
  EXPECT_EQ(s.rig.call("getInputs"), nm::Value(nm::Array{}));
}

TEST(Route, ChoosingAnInputMatchesListedInputsOnlyAndTellsTheRoute) {
  struct Row {
    const char* uid;
    bool sessionCalled;
    std::optional<std::string> preferred;
  };
  // An empty uid clears the preference and still reaches the session; "usb " with a trailing space
  // matches no listed uid, so the session is never called and the preference stays empty.
  const std::vector<Row> rows = {{"", true, std::nullopt}, {"usb", true, "usb"}, {"usb ", false, std::nullopt}};
  for (const auto& row : rows) {
    // A fresh rig per row makes the session call count and the device's preferredUids start from
    // the same baseline.
    SessionRig s;
    s.devices->inputs = {{"Mic", PortType::BuiltInMic, "mic"}, {"Interface", PortType::USBAudio, "usb"}};
    const int before = s.rig.session.calls;
    s.rig.call("setPreferredInput", {row.uid});
    s.rig.runState();
    EXPECT_EQ(s.rig.session.calls - before, row.sessionCalled ? 1 : 0) << row.uid;
    const auto preferred = s.rig.session.preferredInput();
    EXPECT_EQ(preferred ? std::optional(preferred->uid) : std::nullopt, row.preferred) << row.uid;
    EXPECT_EQ(s.devices->preferredUids.size(), row.sessionCalled ? 1u : 0u);
    // Whether the uid is accepted or refused, exactly one onRoute event follows.
    EXPECT_EQ(s.routes(), 1u) << row.uid;
  }
}

TEST(Route, ReportedLatencyAddsTheSessionsThreeFigures) {
  SessionRig s;
  s.devices->streamLatency = {0.004, 0.0065, 0.005};
  // 0.004 + 0.0065 + 0.005 s = 0.0155 s, reported as 15.5 ms.
  EXPECT_DOUBLE_EQ(*s.rig.call("getReportedLatencyMs").getIf<double>(), 15.5);
}

TEST(Recovery, InterruptionsTable) {
  struct Row {
    const char* name;
    platform::UserInfo info;
    bool metronomeAfter, recovered;
  };
  // Only the "ended, should resume" row restarts the engine; the other ended rows stop the
  // metronome, while began, other types and malformed user info leave its running flag untouched.
  const std::vector<Row> rows = {
      {"no user info", {}, true, false},
      {"type not an unsigned integer", {{Note::InterruptionTypeKey, std::string("0")}}, true, false},
      {"began", {{Note::InterruptionTypeKey, uint64_t{1}}}, true, false},
      {"another type", {{Note::InterruptionTypeKey, uint64_t{7}}}, true, false},
      {"ended without options", {{Note::InterruptionTypeKey, uint64_t{0}}}, false, false},
      {"ended, options without resume", {{Note::InterruptionTypeKey, uint64_t{0}}, {Note::InterruptionOptionKey, uint64_t{2}}}, false, false},
      {"ended, options not an unsigned integer", {{Note::InterruptionTypeKey, uint64_t{0}}, {Note::InterruptionOptionKey, 1.0}}, false, false},
      {"ended, should resume", {{Note::InterruptionTypeKey, uint64_t{0}}, {Note::InterruptionOptionKey, uint64_t{3}}}, true, true},
  };
  for (const auto& row : rows) {
    SessionRig s;
    auto& m = *s.rig.module;
    s.startMetronome();
    state(m.recorder()).recording = true;  // a take is left alone, whatever happens to the metronome
    // The engine is stopped directly, so an engine found running afterwards can only have been
    // restarted by the recovery.
    m.core().engine().stop();
    s.post(Note::Interruption, row.info);
    s.rig.runState();
    EXPECT_EQ(m.metronome().isRunning(), row.metronomeAfter) << row.name;
    EXPECT_EQ(m.core().engine().isRunning(), row.recovered) << row.name;
    EXPECT_TRUE(state(m.recorder()).recording) << row.name;
    state(m.recorder()).recording = false;
  }
}

TEST(Recovery, EveryRouteChangeIsToldAndNewOrLostDevicesRecover) {
  struct Row {
    const char* name;
    std::function<void(SessionRig&)> change;
    bool recovered;
  };
  // The reason travels as std::any so that rows can post values of different types; only an
  // unsigned value of a device-change reason triggers recovery, as the signed row shows.
  const auto reason = [](std::any value) {
    return [value](SessionRig& s) { s.post(Note::RouteChange, {{Note::RouteChangeReasonKey, value}}); };
  };
  const std::vector<Row> rows = {
      {"new device", reason(uint64_t{1}), true},
      {"old device unavailable", reason(uint64_t{2}), true},
      {"category change", reason(uint64_t{3}), false},
      {"route configuration change", reason(uint64_t{8}), false},
      {"a signed reason", reason(int64_t{1}), false},
      {"no user info", [](SessionRig& s) { s.post(Note::RouteChange); }, false},
      {"a device the devices report", [](SessionRig& s) { s.devices->change(audio::AudioDevices::Change::DeviceAdded); }, true},
      {"their default changed", [](SessionRig& s) { s.devices->change(audio::AudioDevices::Change::DefaultChanged); }, false},
  };
  for (const auto& row : rows) {
    SessionRig s;
    s.startMetronome();
    // The engine is stopped before the change so the table can tell whether recovery restarted it.
    s.rig.module->core().engine().stop();
    // The baseline is taken after startMetronome, so only the event caused by the change is
    // counted.
    const size_t before = s.routes();
    row.change(s);
    s.rig.runState();
    EXPECT_EQ(s.routes() - before, 1u) << row.name;
    EXPECT_EQ(s.rig.module->core().engine().isRunning(), row.recovered) << row.name;
  }
}

// An engine that had stopped starts a new timeline: the metronome's next
// click comes 120 ms into it, then keeps its beat; the count-in voice stays
// silent until the next start.
TEST(Recovery, ARestartedEngineGetsTheMetronomeBackOnAFreshGrid) {
  SessionRig s;
  auto& m = *s.rig.module;
  const auto x = state(m.metronome());
  const EngineNodes& n = m.core().nodes();
  s.startMetronome();
  // Beat, tick and bar counters from before the stop must survive the restart unchanged.
  const int64_t beats = x.beatIndex, ticks = x.tickIndex, bars = x.barsElapsed;
  // The offset between the next tick and the ramp's start is kept across the restart as well.
  const int64_t rampStartBehind = x.nextTickSample - x.startTickSample;
  m.core().engine().stop();
  // Clearing the impulses leaves only the clicks rendered after recovery in clicks().
  s.rig.impulses.clear();
  const int64_t restartFrame = s.rig.rendered;
  // "Old device unavailable" is one of the reasons that recovers a stopped engine.
  s.post(Note::RouteChange, {{Note::RouteChangeReasonKey, uint64_t{2}}});
  s.rig.runState();

  ASSERT_TRUE(m.core().engine().isRunning());
  for (const auto& p : {n.player, n.bellPlayer, n.kickPlayer, n.snarePlayer, n.hatPlayer, n.cymbalPlayer})
    EXPECT_TRUE(p->isPlaying());
  EXPECT_FALSE(n.voicePlayer->isPlaying());
  EXPECT_TRUE(n.keepAlivePlayer->isPlaying());
  // The next tick is rescheduled onto the new timeline, kLead frames from its start.
  EXPECT_EQ(x.nextTickSample, kLead);
  EXPECT_EQ(x.nextTickSample - x.startTickSample, rampStartBehind);
  EXPECT_EQ(std::make_tuple(x.beatIndex, x.tickIndex, x.barsElapsed), std::make_tuple(beats, ticks, bars));

  // 1200 ms on the new timeline holds clicks at 120, 620 and 1120 ms, three in all.
  s.rig.play(1200);
  const auto clicks = s.clicks();
  ASSERT_EQ(clicks.size(), 3u);
  // The restarted player's timeline begins with the first block rendered after the recovery.
  EXPECT_EQ(clicks[0] - restartFrame, kLead);
  EXPECT_EQ(clicks[1] - clicks[0], kBeat);
  EXPECT_EQ(clicks[2] - clicks[1], kBeat);
}

// Plugging in a device leaves our stream running: the clicks already queued
// stay where they are and the grid goes on without a doubled click.
TEST(Recovery, ARouteChangeUnderARunningEngineKeepsTheGrid) {
  SessionRig s;
  s.startMetronome();
  // The next tick is recorded before the change; since the engine is still running, recovery must
  // not reschedule it.
  const int64_t next = state(s.rig.module->metronome()).nextTickSample;
  s.post(Note::RouteChange, {{Note::RouteChangeReasonKey, uint64_t{1}}});
  s.rig.runState();
  EXPECT_EQ(state(s.rig.module->metronome()).nextTickSample, next);
  s.rig.play(1500);
  const auto clicks = s.clicks();
  // 1500 ms covers at least four clicks, and equal spacing of kBeat between all of them shows that
  // no click was doubled.
  ASSERT_GE(clicks.size(), 4u);
  for (size_t i = 1; i < clicks.size(); ++i) EXPECT_EQ(clicks[i] - clicks[i - 1], kBeat) << i;
}

TEST(Recovery, NothingRunningOrAnEngineThatWillNotStartRestartsNothing) {
  for (const bool calibrating : {false, true}) {
    SessionRig s;
    // Neither nothing running nor a calibration alone makes resumeAfterInterruption touch the
    // session or start the engine.
    state(s.rig.module->calibration()).calibrating = calibrating;  // a calibration alone is not worth it
    const int calls = s.rig.session.calls;
    s.rig.module->session().resumeAfterInterruption();
    s.rig.runState();
    EXPECT_EQ(s.rig.session.calls, calls);
    EXPECT_FALSE(s.rig.module->core().engine().isRunning());
  }
  ModuleRig noDevice(0);
  auto& m = *noDevice.module;
  // Even with the metronome marked as running, this rig's engine cannot start, and the player must
  // not be left playing without it.
  state(m.metronome()).metronomeRunning = true;
  m.session().resumeAfterInterruption();
  noDevice.runState();
  EXPECT_FALSE(m.core().engine().isRunning());
  EXPECT_FALSE(m.core().nodes().player->isPlaying());
}

TEST(Recovery, AMediaServicesResetStartsAFreshEngineFirst) {
  SessionRig s;
  auto& m = *s.rig.module;
  const auto x = state(m.metronome());
  bool& pianoLoaded = state(m.piano()).pianoLoaded;
  s.startMetronome();
  s.rig.play(150);  // the second click, due 170 ms from here, is queued
  // Marking the piano loaded shows the reset clears it, since anything loaded into the old engine
  // is gone.
  pianoLoaded = true;
  s.rig.impulses.clear();
  const int64_t resetFrame = s.rig.rendered;
  s.devices->change(audio::AudioDevices::Change::ServerReturned);
  s.rig.runState();
  EXPECT_TRUE(m.core().engine().isRunning());
  EXPECT_FALSE(pianoLoaded);
  // The fresh engine's timeline starts the grid again, placing the next tick at kLead.
  EXPECT_EQ(x.nextTickSample, kLead);
  // 200 ms brings the new engine's first click at 120 ms; the old second click, due at 170 ms,
  // must not sound.
  s.rig.play(200);
  // The clicks queued before the reset went with the old engine.
  ASSERT_EQ(s.clicks().size(), 1u);
  EXPECT_EQ(s.clicks()[0] - resetFrame, kLead);
}

TEST(Recovery, OnlyItsOwnEnginesConfigurationChangeCounts) {
  SessionRig s;
  auto& m = *s.rig.module;
  s.startMetronome();
  m.core().engine().stop();
  int other = 0;
  // The notification's object is an unrelated address, so the stopped engine must stay stopped.
  platform::NotificationCenter::shared().post(audio::kEngineConfigurationChangeNotification, {}, &other);
  s.rig.runState();
  EXPECT_FALSE(m.core().engine().isRunning());
  platform::NotificationCenter::shared().post(audio::kEngineConfigurationChangeNotification, {}, &m.core().engine());
  s.rig.runState();
  EXPECT_TRUE(m.core().engine().isRunning());
}

TEST(ScoreAudio, ActivatesForPlaybackAndDeactivatesOnlyWhenNothingRuns) {
  SessionRig s;
  auto& m = *s.rig.module;
  // Activation for score audio uses the Playback category and mixes with other audio.
  s.rig.call("setScoreAudioActive", {true});
  s.rig.runState();
  EXPECT_EQ(s.rig.session.category(), audio::SessionCategory::Playback);
  EXPECT_EQ(s.rig.session.options(), audio::SessionOptions::MixWithOthers);
  EXPECT_TRUE(s.rig.session.isActive());

  // Each of these running flags alone must keep the session from being deactivated.
  const std::vector<std::pair<const char*, std::function<void(bool)>>> flags = {
      {"metronome", [&](bool v) { state(m.metronome()).metronomeRunning = v; }}, {"tuner", [&](bool v) { state(m.tuner()).tunerRunning = v; }},
      {"take", [&](bool v) { state(m.recorder()).recording = v; }},             {"transport", [&](bool v) { state(m.transport()).transportPlaying = v; }},
      {"piano", [&](bool v) { state(m.piano()).pianoActive = v; }},          {"calibration", [&](bool v) { state(m.calibration()).calibrating = v; }},
  };
  for (const auto& [name, set] : flags) {
    set(true);
    const int calls = s.rig.session.calls;
    s.rig.call("setScoreAudioActive", {false});
    s.rig.runState();
    // An unchanged call count shows that the deactivation request never reached the session.
    EXPECT_EQ(s.rig.session.calls, calls) << name;
    set(false);
  }
  // With every flag cleared again, deactivation goes ahead and tells other audio that it may
  // resume.
  s.rig.call("setScoreAudioActive", {false});
  s.rig.runState();
  EXPECT_FALSE(s.rig.session.isActive());
  EXPECT_EQ(s.rig.session.lastActiveOptions, audio::SetActiveOptions::NotifyOthersOnDeactivation);
}

std::string writeTone(double seconds) {
  // The process id in the name keeps concurrently running test processes from writing to the same
  // file.
  const std::string path = ::testing::TempDir() + "/zv-recovery-tone-" + std::to_string(::getpid()) + ".wav";
  SF_INFO info{};
  info.samplerate = static_cast<int>(kRate);
  info.channels = 1;
  info.format = SF_FORMAT_WAV | SF_FORMAT_FLOAT;
  SNDFILE* f = sf_open(path.c_str(), SFM_WRITE, &info);
  // The frame count is seconds times the rate, truncated: 4 s gives 192000 frames of a 440 Hz sine
  // at amplitude 0.25.
  std::vector<float> data(static_cast<size_t>(seconds * kRate));
  for (size_t i = 0; i < data.size(); ++i) data[i] = 0.25f * static_cast<float>(std::sin(2 * M_PI * 440 * i / kRate));
  sf_writef_float(f, data.data(), static_cast<sf_count_t>(data.size()));
  sf_close(f);
  return path;
}

// Each recovery reschedules the tracks from where the timeline stands; two
// in a row must leave each track playing once, not twice over.
TEST(Recovery, TwoRecoveriesLeaveEachTrackScheduledOnce) {
  ModuleRig rig(kRate, true);
  auto& m = *rig.module;
  // The track is loaded inside the state's sync block.
  rig.state->sync([&] { m.transport().loadPlayerTrackLocked(0, writeTone(4)); });
  rig.call("playTransport");
  rig.runState();
  // Rendering goes in 256-frame blocks, and the prefetcher is pumped before each one so streamed
  // segments are ready in time; 500 ms gives 93.75, so the loop runs 94 blocks of about 5.33 ms
  // each.
  const auto pumped = [&](double ms) {
    for (int b = 0; b < ms * kRate / 1000 / 256; ++b) {
      audio::SegmentPrefetcher::shared().pump();
      rig.play(256 * 1000 / kRate);
    }
  };
  pumped(500);
  m.session().resumeAfterInterruption();
  // The second recovery follows at once, before any rendering, which is where scheduling the
  // tracks twice would show.
  m.session().resumeAfterInterruption();
  rig.runState();
  EXPECT_TRUE(m.transport().isPlaying());
  rig.output.clear();
  pumped(1000);
  // Past the 100 ms restart lead and the unit's settling.
  double peak = 0;
  // Only samples from 0.4 s (frame 19200) on are measured.
  for (size_t i = static_cast<size_t>(0.4 * kRate); i < rig.output.size(); ++i) peak = std::max(peak, std::fabs(double(rig.output[i])));
  // The tone was written at amplitude 0.25, so a peak within 0.05 of that shows a single copy of
  // the track sounding.
  EXPECT_NEAR(peak, 0.25, 0.05);
}

}  // namespace
}  // namespace zvtest
