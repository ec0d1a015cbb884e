#include "modules/quenlow-audio/calibration/calibration.h"

#include <chrono>
#include <cmath>

#include "audio/graph/player_node.h"
#include "modules/quenlow-audio/calibration/latency_measure.h"
#include "modules/quenlow-audio/core/module_core.h"
#include "modules/quenlow-audio/metronome/metronome.h"
#include "modules/quenlow-audio/recording/input_tap.h"
#include "modules/quenlow-audio/recording/recorder.h"

namespace {
constexpr double kClickLeadSec = 0.3;
constexpr double kCaptureSec = 0.9;
constexpr auto kTimeout = std::chrono::milliseconds(1600);
constexpr auto kFirstRenderPoll = std::chrono::milliseconds(2);
constexpr double kFailed = -1;
}  // namespace

Calibration::Calibration(ModuleCore& core, InputTap& inputTap, const Metronome& metronome, const Recorder& recorder)
    : core_(core), inputTap_(inputTap), metronome_(metronome), recorder_(recorder) {}

void Calibration::defineFunctions(nm::ModuleDefinition& d) {
  d.asyncFunction("calibrateLatency", [this](nm::Promise promise) { calibrateInternal(std::move(promise)); });
}

void Calibration::calibrateInternal(nm::Promise promise) {
  core_.requestMic([this, hold = core_.strongHold(), promise](bool granted) {
    if (!granted) {
      promise.resolve(kFailed);
      return;
    }
    core_.post([this, promise] { startCalibrationLocked(promise); });
  });
}

void Calibration::startCalibrationLocked(nm::Promise promise) {
  if (calibrating || recorder_.isRecording() || metronome_.isRunning()) {
    promise.resolve(kFailed);
    return;
  }
  core_.configureSession(true);
  calibPromise = promise;
  uint64_t run = 0;
  // Asking for the input node may open the device's input: not under the
  // lock the input thread takes.
  const double inputRate = core_.engine().inputNode().outputFormat(0).sampleRate;
  {
    std::lock_guard lock(calibLock);
    calibSampleRate = inputRate;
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
  core_.postAfterIfAlive(kTimeout, [this, run] { finishCalibrationLocked(false, run); });
}

// The click is placed on the player's timeline, and its engine frame read
// from the engine's last render. An engine that has just started has not
// rendered yet: without a render there is no frame to measure against, so
// the click waits for the first one (the time-out still bounds the run).
// The capture's buffers carry engine frames too: the delay is counted in the
// frames of the device's own clock, whatever the host clock made of them.
void Calibration::scheduleCalibrationClickLocked(uint64_t run) {
  if (!calibrating || run != calibRun) return;
  const auto render = core_.nodes().player->lastRenderTime();
  const auto playerNow = render ? core_.nodes().player->playerTimeForNodeTime(*render) : std::nullopt;
  if (!playerNow) {
    core_.postAfterIfAlive(kFirstRenderPoll, [this, run] { scheduleCalibrationClickLocked(run); });
    return;
  }
  const auto lead = static_cast<int64_t>(std::trunc(kClickLeadSec * core_.engineRate()));
  const audio::AudioTime clickTime = audio::AudioTime::fromSample(playerNow->sampleTime + lead, core_.engineRate());
  const auto nodeTime = core_.nodes().player->nodeTimeForPlayerTime(clickTime);
  if (nodeTime && nodeTime->sampleValid) calibClickFrame = nodeTime->sampleTime;
  if (metronome_.sounds().accentClick()) core_.nodes().player->scheduleBuffer(*metronome_.sounds().accentClick(), clickTime);
}

void Calibration::accumulateCalibration(const audio::PCMBuffer& buffer, const audio::AudioTime& when) {
  const uint32_t frames = buffer.frameLength();
  if (frames == 0 || buffer.format().channels == 0) return;
  // Most buffers come while no run captures: they pass without the lock.
  if (!calibrating.load(std::memory_order_relaxed)) return;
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

void Calibration::finishCalibration(bool success, uint64_t run) {
  core_.post([this, success, run] { finishCalibrationLocked(success, run); });
}

void Calibration::finishCalibrationLocked(bool success, uint64_t run) {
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
