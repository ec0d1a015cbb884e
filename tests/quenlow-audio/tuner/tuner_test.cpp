// The live tuner: start, stop and permission through the module's functions,
// the tuner hearing the device's input, and the analysis of known input fed
// buffer by buffer on a virtual clock.

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <thread>
#include <utility>

#include "audio/dsp/sampler_synth.h"
#include "tests/audio/devices/test_backend_support.h"
#include "tests/quenlow-audio/float_wav.h"
#include "tests/quenlow-audio/module_rig.h"
#include "tests/quenlow-audio/tone_synth.h"

namespace zvtest {
namespace {

constexpr double kRate = 48000;

class FixedPermission : public RecordPermission {
 public:
  explicit FixedPermission(State s) : state(s) {}
  State current() override { return state; }
  void request(std::function<void(bool)> answer) override { pending = std::move(answer); }
  // Answers once and lets go of the completion, as a real provider does.
  void answer(bool granted) { std::exchange(pending, nullptr)(granted); }
  State state;
  std::function<void(bool)> pending;
};

// The module without a device: the test plays the input tap itself, on the
// test's thread, with a clock that moves by each buffer's duration.
struct TunerRig {
  explicit TunerRig(std::shared_ptr<RecordPermission> permission = nullptr) {
    QuenlowAudioEnvironment env;
    env.stateQueue = state;
    env.mainQueue = main.get();
    env.backend = std::make_shared<ModuleRig::NoDevice>();
    env.session = &session;
    env.recordPermission = std::move(permission);
    env.monotonicSeconds = [this] { return clock; };
    module = QuenlowAudioModule::make(host, env);
    definition = std::make_unique<nm::ModuleDefinition>(module->describe());
    definition->runCreate();
  }
  void call(const std::string& name) {
    nm::invokeSync(*definition->findFunction(name), {});
    state->runDue();
  }
  // Feeds `seconds` of the tone, continuing from the samples fed before.
  void feed(const ToneSpec& tone, double seconds, uint32_t frames = 512) {
    feed(synthTone(tone, kRate, static_cast<size_t>(seconds * kRate), fed), frames);
  }
  // Feeds the samples in whole buffers; a last, shorter part is left out.
  void feed(const std::vector<float>& samples, uint32_t frames = 512) {
    auto buffer = audio::PCMBuffer::make(audio::AudioFormat::mono(kRate), frames);
    for (size_t done = 0; done + frames <= samples.size(); done += frames) {
      std::copy_n(samples.begin() + static_cast<std::ptrdiff_t>(done), frames, buffer->channel(0));
      buffer->setFrameLength(frames);
      module->tuner().analyzeTuner(*buffer);
      fed += frames;
      clock += frames / kRate;
    }
  }
  // The events sent since the last look.
  std::vector<RecordedEvent> events(const std::string& name = "onTuner") {
    main->runDue();
    auto all = host->take(name);
    size_t& seen = taken[name];
    std::vector<RecordedEvent> fresh(all.begin() + static_cast<std::ptrdiff_t>(seen), all.end());
    seen = all.size();
    return fresh;
  }

  std::shared_ptr<platform::ManualQueue> state = platform::ManualQueue::make("state");
  std::shared_ptr<platform::ManualQueue> main = platform::ManualQueue::make("main");
  RecordingSession session;
  std::shared_ptr<RecordingHost> host = std::make_shared<RecordingHost>();
  std::shared_ptr<QuenlowAudioModule> module;
  std::unique_ptr<nm::ModuleDefinition> definition;
  double clock = 1000;  // seconds
  int64_t fed = 0;
  std::map<std::string, size_t> taken;
};

double hz(const RecordedEvent& e) { return number(e.body, "hz"); }

TEST(Tuner, ReportsASteadyToneRefinedFromTheSecondAnalysis) {
  TunerRig rig;
  rig.call("startTuner");
  ASSERT_TRUE(state(rig.module->tuner()).tunerRunning);
  rig.feed(sine(440), 1.0);
  const auto events = rig.events();
  // An analysis per two buffers of 10.7 ms, from the 8th buffer (4096 samples) on.
  ASSERT_EQ(events.size(), 43u);
  std::vector<std::string> keys;
  for (const auto& [k, v] : events[0].body) keys.push_back(k);
  EXPECT_EQ(keys, (std::vector<std::string>{"hz", "clarity", "rms", "refined"}));
  EXPECT_FALSE(flag(events[0].body, "refined"));
  EXPECT_NEAR(centsOff(hz(events[0]), 440), 0.0, 0.05);
  for (size_t i = 1; i < events.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_TRUE(flag(events[i].body, "refined"));
    EXPECT_NEAR(centsOff(hz(events[i]), 440), 0.0, 0.01);
    EXPECT_GT(number(events[i].body, "clarity"), 0.99);
    EXPECT_NEAR(number(events[i].body, "rms"), 0.5 / std::sqrt(2.0), 1e-3);
  }
}

TEST(Tuner, AJumpOfMoreThanASemitoneIsReportedUnrefined) {
  TunerRig rig;
  rig.call("startTuner");
  // Whole-window buffers: every analysis sees only the newest note.
  rig.feed(sine(440), 0.5, 4096);
  ASSERT_EQ(rig.events().size(), 5u);
  rig.feed(sine(493.88), 0.5, 4096);  // a whole tone up
  const auto after = rig.events();
  ASSERT_EQ(after.size(), 5u);
  EXPECT_FALSE(flag(after[0].body, "refined"));
  EXPECT_NEAR(centsOff(hz(after[0]), 493.88), 0.0, 0.05);
  for (size_t i = 1; i < after.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_TRUE(flag(after[i].body, "refined"));
    EXPECT_NEAR(centsOff(hz(after[i]), 493.88), 0.0, 0.01);
  }
}

TEST(Tuner, LowNotesGoToTheLongWindowOnceItIsFull) {
  TunerRig rig;
  rig.call("startTuner");
  // A bass E1 with a strong second harmonic: the short window, which cannot
  // reach 41.2 Hz, hears the octave until the long window has filled.
  rig.feed({{{41.2, 0.25}, {82.4, 0.5}}}, 1.0);
  const auto events = rig.events();
  ASSERT_GT(events.size(), 20u);
  EXPECT_NEAR(centsOff(hz(events.front()), 82.4), 0.0, 1);
  EXPECT_NEAR(centsOff(hz(events.back()), 41.2), 0.0, 0.05);
  const auto firstLow = std::find_if(events.begin(), events.end(),
                                     [](const RecordedEvent& e) { return std::abs(centsOff(hz(e), 41.2)) < 50; });
  // 8192 samples at 48 kHz: the window is full after 171 ms.
  EXPECT_EQ(firstLow - events.begin(), 4);
}

// Notes at the bottom: 55 Hz peaks at the short window's longest lag; the
// short window cannot place 45 Hz or a bass E1 at all, and hands them to the
// long one.
TEST(Tuner, ReadsNotesDownToTheLongWindowsRange) {
  const struct {
    const char* name;
    ToneSpec tone;
    double hz;
  } cases[] = {
      {"55 Hz", sine(55), 55},
      {"45 Hz", sine(45), 45},
      {"a bright E1", harmonicTone(41.2, 12), 41.2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TunerRig rig;
    rig.call("startTuner");
    rig.feed(c.tone, 1.0);
    const auto events = rig.events();
    // Every one of the 43 analyses from the time the long window is full.
    EXPECT_GE(events.size(), 39u);
    for (const auto& e : events) EXPECT_NEAR(centsOff(hz(e), c.hz), 0.0, 0.5);
  }
}

// Past the top of the range a tone also repeats at twice its period, inside
// the range: no reading is better than the octave below.
TEST(Tuner, TonesAboveTheRangeSendNothing) {
  for (const ToneSpec& tone : {sine(1550), sine(1760), harmonicTone(1600), harmonicTone(1760)}) {
    SCOPED_TRACE(tone.partials.front().hz);
    TunerRig rig;
    rig.call("startTuner");
    rig.feed(tone, 0.5);
    EXPECT_TRUE(rig.events().empty());
  }
}

TEST(Tuner, SendsNothingWithoutAPitchInRange) {
  const struct {
    const char* name;
    ToneSpec tone;
  } cases[] = {
      {"35 Hz: below both windows", sine(35)},
      {"below the level gate", sine(440, 0.004)},
      {"constant", {{}, 0, 0.25}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TunerRig rig;
    rig.call("startTuner");
    rig.feed(sine(220), 0.2);
    ASSERT_FALSE(rig.events().empty());
    rig.feed(c.tone, 0.5);
    const auto events = rig.events();
    // Only windows still holding some of the 220 Hz tone may answer.
    EXPECT_LE(events.size(), 4u);
    EXPECT_EQ(state(rig.module->tuner()).lastStableHz, 0.0);
  }
}

TEST(Tuner, AnalysesAtMostEvery20Milliseconds) {
  const struct {
    uint32_t frames;
    size_t expected;
  } cases[] = {
      {128, 43},   // 2.7 ms buffers: every 8th (21.3 ms) from the 32nd on
      {4800, 10},  // 100 ms buffers: every one
      {8192, 5},   // 171 ms: every one of the five whole buffers in a second
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.frames);
    TunerRig rig;
    rig.call("startTuner");
    rig.feed(sine(440), 1.0, c.frames);
    EXPECT_EQ(rig.events().size(), c.expected);
  }
}

TEST(Tuner, BuffersLongerThanTheWindowKeepTheirNewestSamples) {
  TunerRig rig;
  rig.call("startTuner");
  // One 10000-frame buffer: 1808 frames of 1000 Hz, then 8192 of 440 Hz.
  auto buffer = audio::PCMBuffer::make(audio::AudioFormat::mono(kRate), 10000);
  const auto head = synthTone(sine(1000), kRate, 1808);
  const auto tail = synthTone(sine(440), kRate, 8192);
  std::copy(head.begin(), head.end(), buffer->channel(0));
  std::copy(tail.begin(), tail.end(), buffer->channel(0) + 1808);
  buffer->setFrameLength(10000);
  rig.module->tuner().analyzeTuner(*buffer);
  const auto events = rig.events();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_NEAR(centsOff(hz(events[0]), 440), 0.0, 0.05);
}

TEST(Tuner, ARestartWaitsForAFreshWindow) {
  TunerRig rig;
  rig.call("startTuner");
  rig.feed(sine(440), 0.5);
  rig.call("stopTuner");
  EXPECT_FALSE(state(rig.module->tuner()).tunerRunning);
  rig.events();
  rig.call("startTuner");
  // 7 buffers of 512: not yet 4096 samples since the start.
  rig.feed(sine(659.25), 7 * 512 / kRate);
  EXPECT_TRUE(rig.events().empty());
  rig.feed(sine(659.25), 0.2);
  const auto events = rig.events();
  ASSERT_FALSE(events.empty());
  EXPECT_FALSE(flag(events[0].body, "refined"));  // no previous spectrum after a start
  for (const auto& e : events) EXPECT_NEAR(centsOff(hz(e), 659.25), 0.0, 0.05);
}

TEST(Tuner, RefusedPermissionReportsAnErrorAndStaysOff) {
  using State = RecordPermission::State;
  auto denied = std::make_shared<FixedPermission>(State::Denied);
  TunerRig rig(denied);
  rig.call("startTuner");
  EXPECT_FALSE(state(rig.module->tuner()).tunerRunning);
  const auto errors = rig.events("onTunerError");
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_EQ(errors[0].body, (nm::Object{{"reason", nm::Value("permission")}}));

  // Undetermined: the answer arrives later and decides then.
  auto asked = std::make_shared<FixedPermission>(State::Undetermined);
  TunerRig later(asked);
  later.call("startTuner");
  ASSERT_TRUE(asked->pending);
  EXPECT_FALSE(state(later.module->tuner()).tunerRunning);
  asked->answer(false);
  later.state->runDue();
  EXPECT_EQ(later.events("onTunerError").size(), 1u);
  EXPECT_FALSE(state(later.module->tuner()).tunerRunning);
  later.call("startTuner");
  asked->answer(true);
  later.state->runDue();
  EXPECT_TRUE(state(later.module->tuner()).tunerRunning);
  EXPECT_TRUE(later.events("onTunerError").empty());
}

std::string writeWav(const std::string& name, const std::vector<float>& x) {
  const std::string path = ::testing::TempDir() + "/zv-tuner-" + std::to_string(::getpid()) + "-" + name + ".wav";
  EXPECT_TRUE(writeFloatWav(path, x, kRate)) << path;
  return path;
}

std::string writeToneWav(const std::string& name, const ToneSpec& tone, double seconds) {
  return writeWav(name, synthTone(tone, kRate, static_cast<size_t>(seconds * kRate)));
}

// The whole path: the device's input, the shared tap, the input thread,
// the main queue. One second of 440 Hz loops seamlessly.
TEST(Tuner, HearsTheDeviceInputUntilStopped) {
  ModuleRig rig(kRate, false, RigInput{1, writeToneWav("a440", sine(440), 1.0), nullptr});
  auto& m = *rig.module;
  rig.call("startTuner");
  rig.runState();
  ASSERT_TRUE(state(m.tuner()).tunerRunning);
  EXPECT_TRUE(m.inputTap().installed());
  EXPECT_TRUE(m.core().engine().isRunning());
  EXPECT_EQ(rig.session.category(), audio::SessionCategory::PlayAndRecord);

  rig.play(500);
  ASSERT_TRUE(audio::test::waitUntil([&] {
    rig.main->runDue();
    return !rig.host->take("onTuner").empty();
  }));
  for (const auto& e : rig.host->take("onTuner")) {
    EXPECT_NEAR(centsOff(number(e.body, "hz"), 440), 0.0, 0.05);
    EXPECT_NEAR(number(e.body, "rms"), 0.5 / std::sqrt(2.0), 1e-3);
  }

  rig.call("stopTuner");
  rig.runState();
  EXPECT_FALSE(state(m.tuner()).tunerRunning);
  EXPECT_FALSE(m.inputTap().installed());
  EXPECT_FALSE(m.core().engine().isRunning());
  EXPECT_EQ(rig.session.category(), audio::SessionCategory::Playback);
}

// A slur a fifth up on the device's input: while the window holds both notes
// they repeat at 110 Hz, and so does the new note, every third cycle; the
// reading must still move on to 329.63 Hz. The tap's buffers go one at a
// time, each after its reading has come back and 21 ms have passed, so that
// the tuner, throttled on the real clock, analyses every one.
TEST(Tuner, FollowsASlurOnTheDeviceInput) {
  constexpr uint32_t kBuffer = 1024;
  constexpr size_t kChange = 24000, kFrames = 96000;  // 0.5 s of 220 Hz, then 1.5 s of 329.63 Hz
  const auto slur = slurredTones(harmonicTone(220), harmonicTone(329.63), kRate, kChange, kFrames);
  ModuleRig rig(kRate, false, RigInput{1, writeWav("slur", slur), nullptr});
  rig.call("startTuner");
  rig.runState();
  ASSERT_TRUE(state(rig.module->tuner()).tunerRunning);

  std::vector<double> settled;  // from 300 ms after the change
  size_t seen = 0;
  for (size_t end = kBuffer; end <= kFrames; end += kBuffer) {
    rig.device->step(kBuffer);
    if (end < 4096) continue;  // no analysis before the window is full
    audio::test::waitUntil(
        [&] {
          rig.main->runDue();
          return rig.host->take("onTuner").size() > seen;
        },
        std::chrono::seconds(1));
    const auto events = rig.host->take("onTuner");
    for (; seen < events.size(); ++seen) {
      if (end >= kChange + 14400) settled.push_back(number(events[seen].body, "hz"));
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(21));
  }
  ASSERT_GE(settled.size(), 45u);  // of 57 analyses
  const auto right =
      std::count_if(settled.begin(), settled.end(), [](double hz) { return std::abs(centsOff(hz, 329.63)) <= 50; });
  EXPECT_GE(static_cast<double>(right) / static_cast<double>(settled.size()), 0.9);
}

// The low E of the GM soundfont's piano: once, early on, a peak a semitone
// above the note comes within 0.86 of the strongest and is read. It must not
// keep the reading there while the note's own, stronger peak is beside it.
TEST(Tuner, ALowPianoNoteIsNotHeldBesideItsPitch) {
  auto synth = audio::SamplerSynth::create(kRate);
  ASSERT_TRUE(synth && synth->loadSoundFont("/usr/share/sounds/sf2/FluidR3_GM.sf2"));
  synth->selectPreset(0, 0, 0);
  synth->noteOn(0, 40, 100);  // E2, 82.41 Hz
  std::vector<float> note(48000), right(note.size());
  synth->render(note.data(), right.data(), static_cast<uint32_t>(note.size()));

  TunerRig rig;
  rig.call("startTuner");
  rig.feed(note, 1024);
  const auto events = rig.events();
  ASSERT_GE(events.size(), 30u);
  // The first reading has no note before it, and the shortest strong period
  // may win it; from the second on, the note's own peak must.
  for (size_t i = 1; i < events.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_NEAR(centsOff(hz(events[i]), 82.41), 0.0, 50);
  }
}

TEST(Tuner, TheDestructionActionStopsIt) {
  ModuleRig rig(kRate, false, RigInput{1, "", nullptr});
  rig.call("startTuner");
  rig.runState();
  ASSERT_TRUE(state(rig.module->tuner()).tunerRunning);
  rig.definition->runDestroy();
  rig.runState();
  EXPECT_FALSE(state(rig.module->tuner()).tunerRunning);
  EXPECT_FALSE(rig.module->inputTap().installed());
  EXPECT_FALSE(rig.module->core().engine().isRunning());
}

}  // namespace
}  // namespace zvtest
