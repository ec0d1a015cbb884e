// Takes on the state queue: starting, answering the start, stopping, and
// the JavaScript functions. The input thread's steps are in recording_input.cpp.

#include <chrono>
#include <cmath>
#include <filesystem>

#include "audio/files/audio_file_writer.h"
#include "modules/quenlow-audio/core/module_core.h"
#include "modules/quenlow-audio/metronome/metronome.h"
#include "modules/quenlow-audio/recording/input_tap.h"
#include "modules/quenlow-audio/recording/recorder.h"
#include "modules/quenlow-audio/recording/trim_recording.h"
#include "platform/outside_path.h"

namespace {

// Where a take is written: the path made absolute, as a file URL of it
// would name it. An empty path names no file.
std::optional<std::string> takeLocation(const std::string& path) {
  if (path.empty()) return std::nullopt;
  std::error_code ec;
  const auto absolute = std::filesystem::absolute(path, ec);
  return ec ? path : absolute.string();
}

// How long a start waits for the take's first buffer. A server whose input
// was idle takes a while to deliver: on a loaded machine, measured up to
// 1.8 s on PulseAudio and 2.3 s on PipeWire's PulseAudio server.
constexpr auto kFirstBufferWait = std::chrono::seconds(5);

}  // namespace

Recorder::Recorder(ModuleCore& core, InputTap& inputTap, const Metronome& metronome, const Transport& transport)
    : core_(core), inputTap_(inputTap), metronome_(metronome), transport_(transport) {}

Recorder::~Recorder() = default;

void Recorder::defineFunctions(nm::ModuleDefinition& d) {
  d.asyncFunction("startRecording", [this](std::string path, double latencyMs, nm::Promise promise) {
    startRecordingInternal(std::move(path), latencyMs, std::move(promise));
  });
  d.asyncFunction("stopRecording", [this](nm::Promise promise) { stopRecordingInternal(std::move(promise)); });
  d.function("isRecording", [this]() -> bool { return recording.load(std::memory_order_relaxed); });
  d.asyncFunction("trimRecording", [](std::string in, std::string out, double start, double end, nm::Promise promise) {
    platform::globalQueue().post([in = std::move(in), out = std::move(out), start, end, promise] {
      const auto trimmed = trimAudioFile(in, out, start, end);
      promise.resolve(trimmed ? nm::Value(nm::Object{{"uri", trimmed->uri}, {"durationSec", trimmed->durationSec}})
                              : nm::Value(nullptr));
    });
  });
}

void Recorder::startRecordingInternal(std::string path, double latencyMs, nm::Promise promise) {
  core_.requestMic([this, hold = core_.strongHold(), path = std::move(path), latencyMs, promise](bool granted) {
    if (!granted) {
      promise.resolve(false);
      return;
    }
    core_.post([this, path, latencyMs, promise] { startRecordingLocked(path, latencyMs, promise); });
  });
}

void Recorder::stopRecordingInternal(nm::Promise promise) {
  core_.post([this, promise] { stopRecordingLocked(promise); });
}

void Recorder::startRecordingLocked(const std::string& path, double latencyMs, nm::Promise promise) {
  const auto location = takeLocation(path);
  // A folder, FIFO, socket or device at the path could never hold the take.
  if (recording || (location && !platform::outputPathUsable(*location))) {
    promise.resolve(false);
    return;
  }
  core_.configureSession(true);
  {
    std::lock_guard lock(recLock);
    writing_ = TakeWriting{};
    writing_.recURL = location;
  }
  // A latency that is not a positive finite number means "use what the
  // device reports", which the stop reads from the streams as they run.
  recLatencyGivenMs = std::isfinite(latencyMs) && latencyMs > 0 ? latencyMs : 0;
  recHadMetronome = metronome_.isRunning();
  recBpmSnapshot = metronome_.currentBpm();
  const uint64_t take = ++recTake;
  recording = true;
  inputTap_.ensureInputTap();
  if (!core_.ensureEngineStarted()) {
    recording = false;
    promise.resolve(false);
    return;
  }
  if (!inputTap_.installed()) {  // no input: the take starts and hears nothing
    promise.resolve(true);
    return;
  }
  // An input that has only just been opened delivers nothing for a while
  // (up to a second and more on a server whose source was idle): the answer
  // waits for the first buffer, so that nothing played after it is missing.
  recStartPromise = promise;
  core_.postAfterIfAlive(kFirstBufferWait, [this, take] { answerTakeStartLocked(take); });
}

void Recorder::answerTakeStartLocked(uint64_t take) {
  if (take != recTake) return;
  if (auto promise = std::exchange(recStartPromise, std::nullopt)) promise->resolve(true);
}

void Recorder::stopRecordingLocked(nm::Promise promise) {
  if (!recording) {
    promise.resolve(nullptr);
    return;
  }
  recording = false;
  answerTakeStartLocked(recTake);  // stopped before its first buffer came
  std::shared_ptr<audio::AudioFileWriter> file;
  int64_t frames = 0;
  bool formatChanged = false;
  bool writeFailed = false;
  std::optional<std::string> url;
  std::optional<TakePlacement> placement;
  {
    std::lock_guard lock(recLock);
    file = std::exchange(writing_.recFile, nullptr);
    frames = std::exchange(writing_.recFrames, 0);
    formatChanged = writing_.recFormatChanged;
    writeFailed = writing_.recWriteFailed;
    url = std::exchange(writing_.recURL, std::nullopt);
    writing_.recConverter.reset();
    placement = writing_.recTakePlacement;
  }
  // Read before the input may close: the figure of the streams that made the take.
  const double latencyMs = recLatencyGivenMs > 0 ? recLatencyGivenMs : core_.reportedLatencyMs();
  // The timeline moves `rate` seconds per second of real time, so the round
  // trip is scaled the same way.
  const double takeOffsetSec = placement ? placement->positionSec - placement->rate * latencyMs / 1000 : -1;
  inputTap_.removeInputTapIfIdle();
  core_.stopEngineIfIdle();
  core_.configureSession(false);
  const double rate = file ? file->processingFormat().sampleRate : core_.engineRate();
  // A file whose header could not be completed is as damaged as a failed write.
  if (file && !file->close()) writeFailed = true;
  const bool hadMetronome = recHadMetronome;
  promise.resolve(nm::Object{
      {"filePath", url.value_or("")},
      {"durationSec", rate > 0 ? static_cast<double>(frames) / rate : 0.0},
      {"sampleRate", rate},
      {"latencyMs", latencyMs},
      {"takeOffsetSec", takeOffsetSec},
      {"bpm", hadMetronome ? nm::Value(recBpmSnapshot) : nm::Value(nullptr)},
      {"formatChanged", formatChanged},
      {"writeFailed", writeFailed},
  });
}
