// "calibrateLatency": one accent click through the click player at a known
// engine frame, 0.9 s of input captured through the shared tap, and the delay
// from the click to its onset in the capture. Starting and ending run on the
// state queue; the capture runs on the audio input thread under calibLock.

#include <chrono>
#include <cmath>

#include "modules/quenlow-audio/calibration/latency_measure.h"
#include "audio/graph/player_node.h"
#include "modules/quenlow-audio/quenlow_audio_module.h"

namespace {
constexpr double kClickLeadSec = 0.3;
constexpr double kCaptureSec = 0.9;
constexpr auto kTimeout = std::chrono::milliseconds(1600);
constexpr auto kFirstRenderPoll = std::chrono::milliseconds(2);
constexpr double kFailed = -1;
}  // namespace

void QuenlowAudioModule::defineCalibrationFunctions(nm::ModuleDefinition& d) {
  d.asyncFunction("calibrateLatency", [this](nm::Promise promise) { calibrateInternal(std::move(promise)); });
}

void QuenlowAudioModule::calibrateInternal(nm::Promise promise) {
  core_.requestMic([self = shared_from_this(), promise](bool granted) {
    if (!granted) {
      promise.resolve(kFailed);
      return;
    }
    self->core_.stateQueue().post([self, promise] { self->startCalibrationLocked(promise); });
  });
}

void QuenlowAudioModule::startCalibrationLocked(nm::Promise promise) {
  if (calibrating || recording || metronome_.isRunning()) {
    promise.resolve(kFailed);
    return;
  }
  core_.configureSession(true);
  calibPromise = promise;
  calibSampleRate = core_.engine().inputNode().outputFormat(0).sampleRate;
  uint64_t run = 0;
  {
    std::lock_guard lock(calibLock);
    calibBuf.clear();
    // Room for the whole capture, so the input thread never grows it.
    if (calibSampleRate > 0) calibBuf.reserve(static_cast<size_t>(calibSampleRate * (kCaptureSec + 0.1)));
    calibBufStartFrame.reset();
    run = ++calibRun;
    calibrating = true;
  }
  inputTap_.ensureInputTap();
  if (!core_.ensureEngineStarted()) {
    {
      std::lock_guard lock(calibLock);
      calibrating = false;
    }
    calibPromise.reset();
    promise.resolve(kFailed);
    return;
  }

  core_.nodes().player->play();
  calibClickFrame.reset();
  scheduleCalibrationClickLocked(run);
  // The time-out names its run: a run that ended by capture leaves its
  // time-out pending, and that must not end a newer run.
  core_.stateQueue().postAfter(kTimeout, [weak = weak_from_this(), run] {
    if (auto self = weak.lock()) self->finishCalibrationLocked(false, run);
  });
}

// The click is placed on the player's timeline, and its engine frame read
// from the engine's last render. An engine that has just started has not
// rendered yet: without a render there is no frame to measure against, so
// the click waits for the first one (the time-out still bounds the run).
// The capture's buffers carry engine frames too: the delay is counted in the
// frames of the device's own clock, whatever the host clock made of them.
void QuenlowAudioModule::scheduleCalibrationClickLocked(uint64_t run) {
  if (!calibrating || run != calibRun) return;
  const auto render = core_.nodes().player->lastRenderTime();
  const auto playerNow = render ? core_.nodes().player->playerTimeForNodeTime(*render) : std::nullopt;
  if (!playerNow) {
    core_.stateQueue().postAfter(kFirstRenderPoll, [weak = weak_from_this(), run] {
      if (auto self = weak.lock()) self->scheduleCalibrationClickLocked(run);
    });
    return;
  }
  const auto lead = static_cast<int64_t>(std::trunc(kClickLeadSec * core_.engineRate()));
  const audio::AudioTime clickTime = audio::AudioTime::fromSample(playerNow->sampleTime + lead, core_.engineRate());
  const auto nodeTime = core_.nodes().player->nodeTimeForPlayerTime(clickTime);
  if (nodeTime && nodeTime->sampleValid) calibClickFrame = nodeTime->sampleTime;
  if (metronome_.sounds().accentClick()) core_.nodes().player->scheduleBuffer(*metronome_.sounds().accentClick(), clickTime);
}

void QuenlowAudioModule::accumulateCalibration(const audio::PCMBuffer& buffer, const audio::AudioTime& when) {
  const uint32_t frames = buffer.frameLength();
  if (frames == 0 || buffer.format().channels == 0) return;
  size_t count = 0;
  double rate = 0;
  uint64_t run = 0;
  {
    std::lock_guard lock(calibLock);
    if (!calibrating) return;
    if (calibBuf.empty() && when.sampleValid) calibBufStartFrame = when.sampleTime;
    const float* samples = buffer.channel(0);
    calibBuf.insert(calibBuf.end(), samples, samples + frames);
    count = calibBuf.size();
    rate = calibSampleRate;
    run = calibRun;
  }
  if (rate > 0 && static_cast<double>(count) / rate >= kCaptureSec) finishCalibration(true, run);
}

void QuenlowAudioModule::finishCalibration(bool success, uint64_t run) {
  core_.stateQueue().post([self = shared_from_this(), success, run] { self->finishCalibrationLocked(success, run); });
}

void QuenlowAudioModule::finishCalibrationLocked(bool success, uint64_t run) {
  bool wasCalibrating = false;
  std::vector<float> captured;
  std::optional<int64_t> startFrame;
  {
    std::lock_guard lock(calibLock);
    if (run != calibRun) return;  // a finish of an earlier run
    wasCalibrating = calibrating;
    calibrating = false;
    captured = calibBuf;
    startFrame = calibBufStartFrame;
  }
  if (!wasCalibrating) return;
  inputTap_.removeInputTapIfIdle();
  core_.stopEngineIfIdle();
  core_.configureSession(false);
  const auto promise = std::exchange(calibPromise, std::nullopt);
  const bool placed = success && startFrame && calibClickFrame;
  const double result = placed ? measureClickLatencyMs(captured, *startFrame - *calibClickFrame, core_.engineRate()) : kFailed;
  if (promise) promise->resolve(result);
}
