// Takes on the manually stepped device: the file a take leaves, the take
// description, its place on the track timeline, format changes, write
// failures, the level meter, the record permission and the shared input tap.

#include <gtest/gtest.h>
#include <sndfile.h>
#include <unistd.h>

#include <cmath>
#include <filesystem>
#include <functional>
#include <thread>
#include <utility>

#include "audio/devices/looped_input.h"
#include "audio/files/audio_file_writer.h"
#include "tests/audio/devices/fake_audio_devices.h"
#include "tests/audio/devices/test_backend_support.h"
#include "tests/quenlow-audio/module_rig.h"

namespace zvtest {
namespace {

// The rate every rig runs at and every take is expected at; a duration in a take description is
// its frame count divided by this, so 48128 frames read as 1.00267 s.
constexpr double kRate = 48000;
constexpr double kPi = 3.14159265358979323846;
// The frames the input tap hands over per buffer. Takes fed by the device grow by whole buffers of
// this size, so the expected durations below are multiples of it.
constexpr uint32_t kTapFrames = 1024;

// Writes a float WAV of `frames` frames at `rate`, asking `sample(i, c)` for frame i of channel c.
// The process id keeps the paths of parallel test runs apart. Returns the path for a rig's looped
// input or for LoopedInput::load.
std::string writeInput(const std::string& name, double rate, int frames, const std::function<float(int, int)>& sample,
                       int channels) {
  const std::string path = ::testing::TempDir() + "/zv-rec-" + std::to_string(::getpid()) + "-" + name + ".wav";
  SF_INFO info{};
  info.samplerate = static_cast<int>(rate);
  info.channels = channels;
  info.format = SF_FORMAT_WAV | SF_FORMAT_FLOAT;
  SNDFILE* f = sf_open(path.c_str(), SFM_WRITE, &info);
  std::vector<float> data(static_cast<size_t>(frames * channels));
  for (int i = 0; i < frames; ++i)
    for (int c = 0; c < channels; ++c) data[static_cast<size_t>(i * channels + c)] = sample(i, c);
  sf_writef_float(f, data.data(), frames);
  sf_close(f);
  return path;
}

// A take as libsndfile reads it back: its format, rate, channel count and frame count, with every
// sample.
struct TakeFile {
  SF_INFO info{};
  std::vector<float> frames;  // interleaved
};
// Returns nothing when the file cannot be opened, which the file-failure test reads as "the take
// left no file".
std::optional<TakeFile> readTake(const std::string& path) {
  TakeFile t;
  SNDFILE* f = sf_open(path.c_str(), SFM_READ, &t.info);
  if (!f) return std::nullopt;
  // One float per channel per frame. A stereo take of 1024 frames needs 2048 of them.
  t.frames.resize(static_cast<size_t>(t.info.frames * t.info.channels));
  sf_readf_float(f, t.frames.data(), t.info.frames);
  sf_close(f);
  return t;
}

// Runs an asynchronous function's body at once, then the state queue until it settles.
nm::Value callAsync(ModuleRig& rig, const std::string& name, nm::Array args = {}) {
  // The promise only stores the settled value. Until it is set, the call has not answered.
  std::optional<nm::Value> result;
  InlineExecutor now;
  nm::invokeAsync(*rig.definition->findFunction(name), args, nm::Promise([&](nm::Settlement s) { result = s.value; }),
                  now);
  // At most four passes. If the body is still waiting, the caller gets Undefined, which fails a
  // comparison with true or false instead of hanging.
  for (int i = 0; i < 4 && !result; ++i) rig.runState();
  return result.value_or(nm::Value(nm::Undefined{}));
}

// "startRecording" on a device with an input: the answer comes with the
// take's first buffer, once the device has played one and the input thread
// has delivered it.
nm::Value startTake(ModuleRig& rig, nm::Array args) {
  std::optional<nm::Value> result;
  InlineExecutor now;
  nm::invokeAsync(*rig.definition->findFunction("startRecording"), std::move(args),
                  nm::Promise([&](nm::Settlement s) { result = s.value; }), now);
  // One pass lets the start reach the engine. If the promise is still open, the device must
  // produce a buffer.
  rig.runState();
  // Just over one tap buffer in milliseconds: (1024 + 0.5) * 1000 / 48000 ≈ 21.34 ms, so the
  // device completes its first buffer.
  if (!result) rig.play((kTapFrames + 0.5) * 1000 / kRate);
  // The buffer reaches the recorder on the input thread, so keep running the state queue until the
  // promise settles.
  audio::test::waitUntil([&] {
    rig.runState();
    return result.has_value();
  });
  return result.value_or(nm::Value(nm::Undefined{}));
}

// The recorder's running count of frames written to the take file, read through the tests' state
// access.
int64_t framesWritten(QuenlowAudioModule& m) {
  return state(m.recorder()).framesWritten();
}

// The input thread delivers on its own: wait until it has written `frames`.
void waitForFrames(QuenlowAudioModule& m, int64_t frames) {
  // Gives the input thread up to ten seconds, then reports how far it got.
  ASSERT_TRUE(audio::test::waitUntil([&] { return framesWritten(m) >= frames; }, std::chrono::seconds(10)))
      << framesWritten(m) << " of " << frames;
}

// Fills every channel with `value` and marks the whole capacity as valid, so the recorder sees
// `frames` frames of a known level.
std::shared_ptr<audio::PCMBuffer> constantBuffer(audio::AudioFormat format, uint32_t frames, float value) {
  auto b = audio::PCMBuffer::make(format, frames);
  for (uint32_t c = 0; c < format.channels; ++c) std::fill_n(b->channel(c), frames, value);
  b->setFrameLength(frames);
  return b;
}

// Frame 0 at the given host time. The level meter throttles on this host time, and the take offset
// is placed by it.
audio::AudioTime stampAt(platform::HostTime host) { return audio::AudioTime::make(0, host, kRate); }

std::string tempPath(const std::string& name) {
  return ::testing::TempDir() + "/zv-take-" + std::to_string(::getpid()) + "-" + name;
}

TEST(Recording, TakeFromALoopedInputFileHoldsThatSignal) {
  // Channel 0 a 220 Hz sine, channel 1 a constant: the meter must read channel 0 only.
  const int loop = 24000;
  const std::string input = writeInput(
      "sine", kRate, loop, [](int i, int c) { return c == 0 ? 0.5f * static_cast<float>(std::sin(2 * kPi * 220 * i / kRate)) : 0.25f; }, 2);
  // One input channel fed in a loop from the file, and no permission object.
  ModuleRig rig(kRate, false, RigInput{1, input, nullptr});
  auto& m = *rig.module;
  const std::string take = tempPath("looped.wav");
  // 20 ms is the latency the caller asks the take to account for. The description reports it as
  // latencyMs.
  ASSERT_EQ(startTake(rig, {take, 20.0}), nm::Value(true));
  EXPECT_EQ(rig.call("isRecording"), nm::Value(true));
  EXPECT_TRUE(m.inputTap().installed());
  EXPECT_EQ(rig.session.category(), audio::SessionCategory::PlayAndRecord);

  rig.play(1000);
  // 1000 ms at 48 kHz is 48000 frames, plus the 1024 that startTake played: 49024. That is 47
  // whole buffers, or 48128 frames.
  const int64_t played = kTapFrames + 48000;  // the first buffer, then a second
  const int64_t expected = played / kTapFrames * kTapFrames;  // whole tap buffers only
  waitForFrames(m, expected);
  // One level event per 45 ms of input: every third buffer of 21.3 ms.
  const size_t levels = (played / kTapFrames + 2) / 3;
  ASSERT_TRUE(audio::test::waitUntil([&] {
    // Level events are posted to the main queue, so it has to run before the host sees them.
    rig.main->runDue();
    return rig.host->take("onRecordLevel").size() >= levels;
  }));
  const nm::Value description = callAsync(rig, "stopRecording");
  ASSERT_TRUE(description.isObject());
  const auto& d = *description.getIf<nm::Object>();
  std::vector<std::string> keys;
  for (const auto& [k, v] : d) keys.push_back(k);
  // The description's keys must appear in exactly this order.
  EXPECT_EQ(keys, (std::vector<std::string>{"filePath", "durationSec", "sampleRate", "latencyMs", "takeOffsetSec", "bpm",
                                            "formatChanged", "writeFailed"}));
  EXPECT_EQ(*nm::find(d, "filePath"), nm::Value(take));
  EXPECT_DOUBLE_EQ(number(d, "durationSec"), static_cast<double>(expected) / kRate);
  EXPECT_EQ(number(d, "sampleRate"), kRate);
  EXPECT_EQ(number(d, "latencyMs"), 20.0);
  // Position 0 less the 20 ms latency.
  EXPECT_DOUBLE_EQ(number(d, "takeOffsetSec"), -0.02);  // transport stopped at 0
  // The metronome never ran during this take, so there is no tempo to report.
  EXPECT_TRUE(nm::find(d, "bpm")->isNull());
  EXPECT_FALSE(flag(d, "formatChanged"));
  EXPECT_FALSE(flag(d, "writeFailed"));
  EXPECT_EQ(rig.call("isRecording"), nm::Value(false));
  EXPECT_FALSE(m.inputTap().installed());
  // The stop releases the input and nothing else needs the engine, so it shuts down and the
  // session returns to playback.
  EXPECT_FALSE(m.core().engine().isRunning());
  EXPECT_EQ(rig.session.category(), audio::SessionCategory::Playback);

  const auto file = readTake(take);
  ASSERT_TRUE(file);
  // The take is written as 16-bit PCM even though the input file was float, hence a tolerance of
  // one 16-bit step below.
  EXPECT_EQ(file->info.format, SF_FORMAT_WAV | SF_FORMAT_PCM_16);
  EXPECT_EQ(file->info.samplerate, 48000);
  ASSERT_EQ(file->info.channels, 2);
  ASSERT_EQ(file->info.frames, expected);
  double worst = 0;
  for (int64_t i = 0; i < expected; ++i) {
    // The looped input wraps every 24000 frames, so frame i of the take carries input frame i mod
    // 24000.
    const auto at = static_cast<int>(i % loop);
    worst = std::max(worst, std::fabs(file->frames[static_cast<size_t>(2 * i)] - 0.5 * std::sin(2 * kPi * 220 * at / kRate)));
    worst = std::max(worst, std::fabs(file->frames[static_cast<size_t>(2 * i + 1)] - 0.25));
  }
  EXPECT_LT(worst, 1.0 / 32768 + 1e-6);

  const auto events = rig.host->take("onRecordLevel");
  EXPECT_EQ(events.size(), levels);
  for (const auto& e : events) {
    // A 0.5 sine peaks at 0.5 and has an RMS of 0.5 / √2 ≈ 0.354. The constant 0.25 channel would
    // read 0.25 for both.
    EXPECT_NEAR(number(e.body, "peak"), 0.5, 0.002);
    EXPECT_NEAR(number(e.body, "rms"), 0.5 / std::sqrt(2.0), 0.02);
  }
  std::filesystem::remove(take);
}

TEST(Recording, ATakeStartedWhileTheEngineAlreadyPlaysHearsTheInput) {
  // A constant 0.3 on one channel, so any sample of the take shows whether the input was heard.
  const std::string input = writeInput("level", kRate, 4800, [](int, int) { return 0.3f; }, 1);
  ModuleRig rig(kRate, false, RigInput{1, input, nullptr});
  auto& m = *rig.module;
  rig.call("start");
  rig.runState();
  rig.play(100);  // the stream was opened for output only
  ASSERT_TRUE(m.core().engine().isRunning());
  const std::string take = tempPath("during-metronome.wav");
  ASSERT_EQ(startTake(rig, {take, 10.0}), nm::Value(true));
  rig.play(200);
  // 200 ms plus the first buffer is 10624 frames, which is ten whole tap buffers.
  waitForFrames(m, 10 * kTapFrames);
  EXPECT_TRUE(m.metronome().isRunning());
  const nm::Value d = callAsync(rig, "stopRecording");
  EXPECT_DOUBLE_EQ(number(*d.getIf<nm::Object>(), "durationSec"), 10 * kTapFrames / kRate);
  // The metronome ran at the start with its default tempo, so the take carries 120 bpm.
  EXPECT_EQ(*nm::find(*d.getIf<nm::Object>(), "bpm"), nm::Value(120.0));
  EXPECT_TRUE(m.core().engine().isRunning());  // the metronome still needs it
  const auto file = readTake(take);
  ASSERT_TRUE(file);
  EXPECT_NEAR(file->frames[100], 0.3, 1e-4);
  rig.call("stop");
  rig.runState();
  std::filesystem::remove(take);
}

TEST(Recording, LoopedInputComesAtTheDeviceRate) {
  // 1000 frames at 24 kHz: +0.5 for the first 500 and −0.5 for the rest. At 48 kHz they become
  // 2000 frames.
  const std::string input = writeInput("half-rate", 24000, 1000, [](int i, int) { return i < 500 ? 0.5f : -0.5f; }, 1);
  const auto looped = audio::LoopedInput::load(input, kRate);
  ASSERT_TRUE(looped);
  EXPECT_EQ(looped->channels(), 1u);
  EXPECT_EQ(looped->length(), 2000);
  // Two passes and a bit: the signal wraps where the file ends.
  std::vector<float> a(4500), b(4500);
  float* channels[2] = {a.data(), b.data()};
  looped->fill(channels, 2, 4500);
  // Frame 500 lies in the positive first half, 1500 in the negative second half, and 2500 wraps to
  // 500 of the next pass.
  EXPECT_NEAR(a[500], 0.5f, 0.01f);
  EXPECT_NEAR(a[1500], -0.5f, 0.01f);
  EXPECT_NEAR(a[2500], 0.5f, 0.01f);
  EXPECT_EQ(a, b);  // the file's last channel repeats
  // A file that cannot be read loads as nothing.
  EXPECT_FALSE(audio::LoopedInput::load("/nonexistent.wav", kRate));
}

// One case of take placement. The transport fields are read by the expectations as rate, playing,
// position, the host time of the start and an optional engine frame of the start.
struct OffsetRow {
  const char* name;
  TransportSnapshot transport;
  double firstBufferAfterStartSec;  // of the transport start; < 0: the stamp has no host time
  double latencyMs;
  double expectedOffset;
  // The device's reported 16 ms replaces a requested latency of zero, a negative one, NaN or
  // infinity.
  double expectedLatencyMs;
  int64_t firstBufferFrame = -1;  // its engine frame; < 0: the stamp has none
};

TEST(Recording, TakeOffsetIsTheTimelinePositionAtTheFirstBufferLessTheScaledLatency) {
  // The manual device reports 5.333 ms in, out and of buffer.
  const double reported = 3 * 256 / kRate * 1000;
  const platform::HostTime base = audio::NullBackend::Options{}.manualHostBase;
  // The expected offset is position + rate × time since the start (only while playing) − rate ×
  // latency. For the first row that is 10 + 1.5 × 2 − 1.5 × 0.020 = 12.97. When only the buffer
  // has a frame, host time is used, which gives 12.97 again.
  const std::vector<OffsetRow> rows = {
      {"playing at 1.5", {1.5, true, 10.0, base, {}}, 2.0, 20, 10 + 1.5 * 2 - 1.5 * 0.020, 20},
      {"stopped at 12", {0.8, false, 12.0, 0, {}}, 2.0, 0, 12.0 - 0.8 * reported / 1000, reported},
      {"negative latency", {1.0, false, 3.0, 0, {}}, 0.5, -5, 3.0 - reported / 1000, reported},
      {"latency not a number", {1.0, false, 3.0, 0, {}}, 0.5, std::nan(""), 3.0 - reported / 1000, reported},
      {"infinite latency", {1.0, false, 3.0, 0, {}}, 0.5, INFINITY, 3.0 - reported / 1000, reported},
      // The device's clock stands at its start, where the transport started.
      {"no host time", {1.0, true, 4.0, base, {}}, -1, 10, 4.0 - 0.010, 10},
      // The tracks play by the device's frames: 2 s of host time that were
      // 96 048 frames of the device count as those frames.
      {"frames on both ends", {1.5, true, 10.0, base, 480}, 2.0, 20, 10 + 1.5 * 96048 / kRate - 1.5 * 0.020, 20,
       480 + 96048},
      {"the transport's start has no frame", {1.5, true, 10.0, base, {}}, 2.0, 20, 10 + 1.5 * 2 - 1.5 * 0.020, 20, 96048},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    ModuleRig rig(kRate, false, RigInput{0, "", nullptr});  // no input: the test is the input thread
    auto& m = *rig.module;
    ASSERT_EQ(callAsync(rig, "startRecording", {tempPath("offset.wav"), row.latencyMs}), nm::Value(true));
    // The snapshot in force when the first buffer arrives is the one the offset is taken from.
    state(m.transport()).transportSnapshot.publish(row.transport);
    // base plus the row's seconds. The "no host time" row's −1 is replaced by an empty stamp just
    // below.
    const platform::HostTime host = platform::HostClock::offset(base, row.firstBufferAfterStartSec);
    // A stamp with the engine frame when the row gives one, or else host time alone.
    audio::AudioTime when = row.firstBufferFrame < 0 ? audio::AudioTime::fromHost(host)
                                                     : audio::AudioTime::make(row.firstBufferFrame, host, kRate);
    if (row.firstBufferAfterStartSec < 0) when = audio::AudioTime{};
    auto buffer = constantBuffer(audio::AudioFormat::mono(kRate), kTapFrames, 0);
    // This first buffer fixes the take's place on the timeline.
    m.handleInputBuffer(*buffer, when);
    // Later buffers leave the first one's place alone.
    state(m.transport()).transportSnapshot.publish({1.0, false, 99.0, 0, {}});
    m.handleInputBuffer(*buffer, stampAt(platform::HostClock::offset(base, 5)));
    const nm::Value d = callAsync(rig, "stopRecording");
    EXPECT_NEAR(number(*d.getIf<nm::Object>(), "takeOffsetSec"), row.expectedOffset, 1e-9);
    EXPECT_NEAR(number(*d.getIf<nm::Object>(), "latencyMs"), row.expectedLatencyMs, 1e-9);
  }
  std::filesystem::remove(tempPath("offset.wav"));
}

// An input that has just been opened promises one latency while idle and
// reports another once it runs; it may also take a while to deliver.
TEST(Recording, AStartIsAnsweredByTheFirstBufferAndTheTakeCarriesTheRunningStreamsLatency) {
  for (const bool delivers : {true, false}) {
    SCOPED_TRACE(delivers ? "the input delivers" : "the input stays silent");
    auto devices = std::make_shared<audio::test::FakeAudioDevices>();
    // These add up to 4.0125 s of latency while idle. The running values set below add up to 16
    // ms, which is what the take must carry.
    devices->streamLatency = {4.0, 0.0105, 0.0015};  // an idle source's promise
    RigInput input;
    input.channels = 1;
    input.devices = devices;
    ModuleRig rig(kRate, false, input);
    std::optional<nm::Value> started;
    InlineExecutor now;
    nm::invokeAsync(*rig.definition->findFunction("startRecording"), {tempPath("answer.wav"), 0.0},
                    nm::Promise([&](nm::Settlement s) { started = s.value; }), now);
    rig.runState();
    EXPECT_FALSE(started) << "answered before the input delivered";
    EXPECT_TRUE(state(rig.module->recorder()).recording);
    {
      std::lock_guard lock(devices->mutex);
      devices->streamLatency = {0.004, 0.0105, 0.0015};  // the source runs
    }
    if (delivers) {
      rig.play((kTapFrames + 0.5) * 1000 / kRate);
      ASSERT_TRUE(audio::test::waitUntil([&] {
        rig.runState();
        return started.has_value();
      }));
    } else {
      // After 4999 ms of silence the start is still open. One more millisecond and it answers true
      // without any buffer.
      rig.state->advance(std::chrono::milliseconds(4999));
      EXPECT_FALSE(started);
      rig.state->advance(std::chrono::milliseconds(1));
    }
    EXPECT_EQ(started, nm::Value(true));
    const nm::Value d = callAsync(rig, "stopRecording");
    const auto& o = *d.getIf<nm::Object>();
    EXPECT_NEAR(number(o, "latencyMs"), 16.0, 1e-9);
    // Without a first buffer the take has no place, and its offset reads −1. Otherwise it is 0
    // less the running 16 ms.
    EXPECT_NEAR(number(o, "takeOffsetSec"), delivers ? -0.016 : -1, 1e-12);
    EXPECT_DOUBLE_EQ(number(o, "durationSec"), delivers ? kTapFrames / kRate : 0);
    std::filesystem::remove(tempPath("answer.wav"));
  }
}

TEST(Recording, TempoIsTheSettingAtTheStartAndOnlyWhenTheMetronomeRan) {
  for (const bool runningAtStart : {false, true}) {
    ModuleRig rig;
    // The tempo is 100 bpm played at 50 %. The take reports the 100 setting, not the scaled tempo.
    rig.call("configure", {nm::Object{{"bpm", 100.0}, {"tempoPercent", 50.0}}});
    if (runningAtStart) rig.call("start");
    rig.runState();
    ASSERT_EQ(callAsync(rig, "startRecording", {tempPath("bpm.wav"), 10.0}), nm::Value(true));
    // A tempo change mid-take must not reach the description.
    rig.call("configure", {nm::Object{{"bpm", 140.0}}});
    rig.call("start");
    rig.runState();
    const nm::Value d = callAsync(rig, "stopRecording");
    const nm::Value* bpm = nm::find(*d.getIf<nm::Object>(), "bpm");
    EXPECT_EQ(*bpm, runningAtStart ? nm::Value(100.0) : nm::Value(nullptr));
    rig.call("stop");
    rig.runState();
  }
}

TEST(Recording, AFormatChangeIsConvertedAndAFailedConversionEndsTheTake) {
  ModuleRig rig;
  auto& m = *rig.module;
  const std::string take = tempPath("format.caf");
  ASSERT_EQ(callAsync(rig, "startRecording", {take, 10.0}), nm::Value(true));
  const auto stereo = constantBuffer(audio::AudioFormat::stereo(kRate), kTapFrames, 0.5f);
  const auto mono = constantBuffer(audio::AudioFormat::mono(44100), kTapFrames, 0.5f);
  const platform::HostTime t = audio::NullBackend::Options{}.manualHostBase;
  // Two stereo 48 kHz buffers set the take's format as two channels at the device rate.
  for (int i = 0; i < 2; ++i) m.handleInputBuffer(*stereo, stampAt(t));
  // Eight mono 44.1 kHz buffers that must be converted to that format.
  for (int i = 0; i < 8; ++i) m.handleInputBuffer(*mono, stampAt(t));
  const int64_t beforeFailure = framesWritten(m);
  // 8 × 1024 frames at 44.1 kHz make ≈ 8916 at 48 kHz, less the resampler's delay.
  const double converted = static_cast<double>(beforeFailure - 2 * kTapFrames);
  EXPECT_LE(converted, 8 * kTapFrames * kRate / 44100 + 2);
  EXPECT_GE(converted, 8 * kTapFrames * kRate / 44100 - 1200);
  // A buffer no conversion can serve ends the take; later buffers, even
  // ones that would fit, are dropped. (A non-finite rate cannot reach the
  // tap: no buffer is made in such a format.)
  EXPECT_EQ(audio::PCMBuffer::make(audio::AudioFormat{INFINITY, 1}, kTapFrames), nullptr);
  const auto tooManyFrames = constantBuffer(audio::AudioFormat{1, 1}, 100000, 0.5f);  // 4.8e9 frames at 48 kHz
  {
    // A separate take shows the same thing on its own: one stereo buffer, the impossible one, then
    // another stereo one.
    const auto& odd = tooManyFrames;
    ModuleRig other;
    ASSERT_EQ(callAsync(other, "startRecording", {tempPath("odd.wav"), 10.0}), nm::Value(true));
    other.module->handleInputBuffer(*stereo, stampAt(t));
    other.module->handleInputBuffer(*odd, stampAt(t));
    other.module->handleInputBuffer(*stereo, stampAt(t));
    const nm::Value od = callAsync(other, "stopRecording");
    EXPECT_TRUE(flag(*od.getIf<nm::Object>(), "formatChanged"));
    // Only the first buffer counted. The stereo buffer after the failure was dropped even though
    // it fitted.
    EXPECT_DOUBLE_EQ(number(*od.getIf<nm::Object>(), "durationSec"), kTapFrames / kRate);
  }
  std::filesystem::remove(tempPath("odd.wav"));
  m.handleInputBuffer(*tooManyFrames, stampAt(t));
  m.handleInputBuffer(*stereo, stampAt(t));
  const nm::Value d = callAsync(rig, "stopRecording");
  const auto& o = *d.getIf<nm::Object>();
  EXPECT_TRUE(flag(o, "formatChanged"));
  // An impossible conversion is reported as a format change, not as a write failure.
  EXPECT_FALSE(flag(o, "writeFailed"));
  // The main take ends at what was written before the impossible buffer.
  EXPECT_DOUBLE_EQ(number(o, "durationSec"), static_cast<double>(beforeFailure) / kRate);
  const auto file = readTake(take);
  ASSERT_TRUE(file);
  EXPECT_EQ(file->info.frames, beforeFailure);
  EXPECT_EQ(file->info.channels, 2);
  // The converted mono part fills both channels, at the level it came in.
  const size_t mid = static_cast<size_t>(2 * kTapFrames + 4000);
  EXPECT_NEAR(file->frames[2 * mid], 0.5, 0.01);
  EXPECT_NEAR(file->frames[2 * mid + 1], 0.5, 0.01);
  std::filesystem::remove(take);
}

// One file case: where the take goes, whether the folder appears after the first buffer, and the
// failure flag and frame count the description must then show.
struct FileRow {
  const char* name;
  std::string path;
  bool makeFolderAfterFirstBuffer;
  bool expectFailed;
  int64_t expectFrames;
};

TEST(Recording, FilesThatCannotBeMadeAreRetriedAndReported) {
  const std::string folder = tempPath("later");
  // The folder must be missing for the first buffer, so that opening the take file fails once.
  std::filesystem::remove_all(folder);
  // WAV and AIFF keep all three buffers, and the other two extensions write nothing. In the folder
  // row the first buffer fails but a later one opens the file, so two buffers are kept and the
  // failure is still reported.
  const std::vector<FileRow> rows = {
      {"wav", tempPath("x.wav"), false, false, 3 * kTapFrames},
      {"aiff", tempPath("x.aiff"), false, false, 3 * kTapFrames},
      {"m4a names no PCM container", tempPath("x.m4a"), false, true, 0},
      {"unknown extension", tempPath("x.xyz"), false, true, 0},
      {"folder made mid-take", folder + "/x.wav", true, true, 2 * kTapFrames},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    ModuleRig rig;
    auto& m = *rig.module;
    ASSERT_EQ(callAsync(rig, "startRecording", {row.path, 10.0}), nm::Value(true));
    const auto buffer = constantBuffer(audio::AudioFormat::mono(kRate), kTapFrames, 0.1f);
    const platform::HostTime t = audio::NullBackend::Options{}.manualHostBase;
    m.handleInputBuffer(*buffer, stampAt(t));
    if (row.makeFolderAfterFirstBuffer) std::filesystem::create_directories(folder);
    m.handleInputBuffer(*buffer, stampAt(t));
    m.handleInputBuffer(*buffer, stampAt(t));
    const nm::Value d = callAsync(rig, "stopRecording");
    const auto& o = *d.getIf<nm::Object>();
    EXPECT_EQ(flag(o, "writeFailed"), row.expectFailed);
    EXPECT_DOUBLE_EQ(number(o, "durationSec"), static_cast<double>(row.expectFrames) / kRate);
    const auto file = readTake(row.path);
    // A file exists only when at least one buffer was written.
    EXPECT_EQ(file.has_value(), row.expectFrames > 0);
    if (file) {
      EXPECT_EQ(file->info.frames, row.expectFrames);
    }
    std::filesystem::remove(row.path);
  }
  std::filesystem::remove_all(folder);
}

TEST(Recording, LevelMeterThrottlesOnCaptureTimeAndReadsSilenceAsZero) {
  ModuleRig rig;
  auto& m = *rig.module;
  ASSERT_EQ(callAsync(rig, "startRecording", {tempPath("level.wav"), 10.0}), nm::Value(true));
  // 480 frames at 48 kHz are 10 ms of silence.
  const auto silent = constantBuffer(audio::AudioFormat::mono(kRate), 480, 0);
  const platform::HostTime t = audio::NullBackend::Options{}.manualHostBase;
  // A buffer every 10 ms for 200 ms, then the clock restarts (a new device run).
  std::vector<double> at;
  for (int i = 0; i < 20; ++i) at.push_back(i * 0.010);
  at.push_back(0.0);
  // All buffers arrive at once, so only their stamps can space the level events.
  for (const double s : at) m.handleInputBuffer(*silent, stampAt(platform::HostClock::offset(t, s)));
  rig.main->runDue();
  const auto events = rig.host->take("onRecordLevel");
  // 0, 50, 100, 150 ms, then the restarted clock.
  ASSERT_EQ(events.size(), 5u);
  for (const auto& e : events) {
    EXPECT_EQ(number(e.body, "peak"), 0.0);
    EXPECT_EQ(number(e.body, "rms"), 0.0);
  }
  callAsync(rig, "stopRecording");
  std::filesystem::remove(tempPath("level.wav"));
}

// A permission the test answers.
class ScriptedPermission : public RecordPermission {
 public:
  explicit ScriptedPermission(State s) : state(s) {}
  State current() override { return state; }
  // Counts the requests and keeps the answer until the test calls answer.
  void request(std::function<void(bool)> answer) override {
    ++asked;
    pending = std::move(answer);
  }
  // Answers once and lets go of the answer, as a real provider does: the answer
  // holds the module, and keeping it would keep the module alive.
  void answer(bool granted) { std::exchange(pending, {})(granted); }
  // What current() reports. The test sets it to Denied or Undetermined.
  State state;
  int asked = 0;
  std::function<void(bool)> pending;
};

TEST(Recording, StartAnswersFalseWhenRefusedBusyOrWithoutADevice) {
  {
    auto refused = std::make_shared<ScriptedPermission>(RecordPermission::State::Denied);
    ModuleRig rig(kRate, false, RigInput{1, "", refused});
    EXPECT_EQ(callAsync(rig, "startRecording", {tempPath("no.wav"), 10.0}), nm::Value(false));
    // A denied permission refuses the start at once without asking the user, and leaves the tap
    // and session untouched.
    EXPECT_EQ(refused->asked, 0);
    EXPECT_FALSE(rig.module->inputTap().installed());
    EXPECT_EQ(rig.session.category(), audio::SessionCategory::Playback);
  }
  for (const bool answer : {true, false}) {
    auto ask = std::make_shared<ScriptedPermission>(RecordPermission::State::Undetermined);
    ModuleRig rig(kRate, false, RigInput{1, "", ask});
    std::optional<nm::Value> result;
    InlineExecutor now;
    nm::invokeAsync(*rig.definition->findFunction("startRecording"), {tempPath("ask.wav"), 10.0},
                    nm::Promise([&](nm::Settlement s) { result = s.value; }), now);
    rig.runState();
    EXPECT_FALSE(result);  // waiting for the user
    ASSERT_EQ(ask->asked, 1);
    // The answer comes from another thread, and the module must take it back onto its own queues.
    std::thread([&] { ask->answer(answer); }).join();
    rig.runState();
    // A granted start still waits for the take's first buffer before it answers.
    if (answer) rig.play((kTapFrames + 0.5) * 1000 / kRate);  // the take's first buffer answers
    audio::test::waitUntil([&] {
      rig.runState();
      return result.has_value();
    });
    EXPECT_EQ(result, nm::Value(answer));
    EXPECT_EQ(rig.call("isRecording"), nm::Value(answer));
    if (answer) callAsync(rig, "stopRecording");
  }
  {
    ModuleRig rig;
    // Stopping without a take answers null.
    EXPECT_TRUE(callAsync(rig, "stopRecording").isNull());
    ASSERT_EQ(callAsync(rig, "startRecording", {tempPath("one.wav"), 10.0}), nm::Value(true));
    // A second start while a take runs answers false and leaves the first take recording to its
    // own file.
    EXPECT_EQ(callAsync(rig, "startRecording", {tempPath("two.wav"), 10.0}), nm::Value(false));
    EXPECT_EQ(rig.call("isRecording"), nm::Value(true));
    const nm::Value d = callAsync(rig, "stopRecording");
    EXPECT_EQ(*nm::find(*d.getIf<nm::Object>(), "filePath"), nm::Value(tempPath("one.wav")));
    EXPECT_TRUE(callAsync(rig, "stopRecording").isNull());
  }
  {
    ModuleRig rig(0);  // no device: the engine will not start
    EXPECT_EQ(callAsync(rig, "startRecording", {tempPath("dead.wav"), 10.0}), nm::Value(false));
    EXPECT_EQ(rig.call("isRecording"), nm::Value(false));
    EXPECT_EQ(rig.session.category(), audio::SessionCategory::PlayAndRecord);  // until some stop
  }
}

TEST(Recording, WithoutAnInputATakeStartsButStaysEmpty) {
  ModuleRig rig;  // a device without input channels
  const std::string take = tempPath("empty.wav");
  ASSERT_EQ(callAsync(rig, "startRecording", {take, 10.0}), nm::Value(true));
  // With no input channels no tap is installed, so no buffer ever reaches the take.
  EXPECT_FALSE(rig.module->inputTap().installed());
  rig.play(100);
  const nm::Value d = callAsync(rig, "stopRecording");
  const auto& o = *d.getIf<nm::Object>();
  EXPECT_EQ(number(o, "durationSec"), 0.0);
  // −1 marks a take that never received a first buffer.
  EXPECT_EQ(number(o, "takeOffsetSec"), -1.0);
  EXPECT_EQ(number(o, "sampleRate"), rig.module->core().engineRate());
  // Nothing was written, so no file was created.
  EXPECT_FALSE(std::filesystem::exists(take));
}

TEST(InputTap, IsInstalledOnceAndStaysWhileAnyInputFeatureRuns) {
  ModuleRig rig(kRate, false, RigInput{1, "", nullptr});
  auto& m = *rig.module;
  struct Row {
    bool tuner, recording, calibrating;
  };
  for (const Row row : {Row{true, false, false}, Row{false, true, false}, Row{false, false, true}, Row{false, false, false}}) {
    // A second ensure must not install a second tap.
    m.inputTap().ensureInputTap();
    m.inputTap().ensureInputTap();
    ASSERT_TRUE(m.inputTap().installed());
    ASSERT_TRUE(m.core().engine().inputNode().hasTap());
    state(m.tuner()).tunerRunning = row.tuner;
    state(m.recorder()).recording = row.recording;
    state(m.calibration()).calibrating = row.calibrating;
    // The tap is removed only when the tuner, recording and calibration are all off.
    m.inputTap().removeInputTapIfIdle();
    const bool needed = row.tuner || row.recording || row.calibrating;
    EXPECT_EQ(m.inputTap().installed(), needed);
    EXPECT_EQ(m.core().engine().inputNode().hasTap(), needed);
    // All three flags are cleared and the tap removed, so the next row starts with no tap.
    state(m.tuner()).tunerRunning = state(m.recorder()).recording = state(m.calibration()).calibrating = false;
    m.inputTap().removeInputTapIfIdle();
  }
}

}  // namespace
}  // namespace zvtest
